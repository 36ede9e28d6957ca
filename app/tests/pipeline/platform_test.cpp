#include "platform.h"

#include <gtest/gtest.h>

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(Platform::base64Encode(QByteArrayView(plain)), QByteArray(encoded));
    auto back = Platform::base64Decode(QByteArrayView(encoded));
    ASSERT_TRUE(back.has_value()) << encoded;
    EXPECT_EQ(*back, QByteArray(plain));
  }
}

TEST(Base64, MalformedInputFails) {
  for (const char* bad : {"Zg=", "Zg", "Z===", "Zm9v\n", " Zm9v", "Zm9v YmFy", "Zm=v", "Zh==", "Zm9=", "Zm-v",
                          "Zg==Zg==", "Zm_v"}) {
    EXPECT_FALSE(Platform::base64Decode(QByteArrayView(bad)).has_value()) << bad;
  }
}
