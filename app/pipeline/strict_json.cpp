/*
 * Turns JSON text into a value tree and reads typed members from it, reporting failure through
 * return values. Two scans of the bytes come before the library's reader. The named readers all
 * look keys up through member, so an absent key, a null value and a parent that is not an object
 * count alike: required readers fail, optional ones succeed with an empty result. A present value
 * of the wrong type fails in both.
 */
#include "strict_json.h"

#include <cmath>

namespace StrictJson {

// Counts open brackets outside strings without matching their kinds, which is left to the parser.
// With a limit of 1, "[[" fails at its second bracket, while "[][]" passes because depth returns
// to 0 in between.
bool nestingWithin(std::string_view bytes, int maxNesting) {
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : bytes) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        inString = true;
        break;
      case '[':
      case '{':
        if (++depth > maxNesting) return false;
        break;
      case ']':
      case '}':
        // Stopping at 0 keeps stray closers from offsetting later openers: "]][[" still reaches
        // depth 2.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return true;
}

std::optional<Json> parse(std::string_view bytes) {
  // nlohmann's reader ends the text at a NUL byte, so "{}\0junk" would read
  // as "{}". A raw NUL is valid nowhere in JSON (a string writes \u0000).
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  if (!nestingWithin(bytes)) return std::nullopt;
  try {
    Json value = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (value.is_discarded()) return std::nullopt;
    return value;
  } catch (...) {
    return std::nullopt;
  }
}

bool readString(const Json& value, QString& out) {
  if (!value.is_string()) return false;
  const std::string& s = value.get_ref<const std::string&>();
  out = QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
  return true;
}

bool readNumber(const Json& value, double& out) {
  if (!value.is_number()) return false;  // booleans are not numbers here
  double v = 0;
  // The library's is_number_integer also holds for unsigned values, hence the second test. Without
  // it 18446744073709551615 would be read as -1.
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    v = static_cast<double>(value.get<Json::number_integer_t>());
  } else if (value.is_number_unsigned()) {
    v = static_cast<double>(value.get<Json::number_unsigned_t>());
  } else {
    v = value.get<Json::number_float_t>();
  }
  if (!std::isfinite(v)) return false;
  out = v;
  return true;
}

// The returned pointer refers into object, so it is valid only while that tree lives unchanged.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool requiredString(const Json& object, const char* key, QString& out) {
  const Json* m = member(object, key);
  return m && readString(*m, out);
}

bool optionalString(const Json& object, const char* key, std::optional<QString>& out) {
  const Json* m = member(object, key);
  if (!m) {
    out.reset();
    return true;
  }
  // Reading into a local leaves out untouched when the type is wrong.
  QString s;
  if (!readString(*m, s)) return false;
  out = std::move(s);
  return true;
}

bool requiredNumber(const Json& object, const char* key, double& out) {
  const Json* m = member(object, key);
  return m && readNumber(*m, out);
}

bool optionalNumber(const Json& object, const char* key, std::optional<double>& out) {
  const Json* m = member(object, key);
  if (!m) {
    out.reset();
    return true;
  }
  double v = 0;
  if (!readNumber(*m, v)) return false;
  out = v;
  return true;
}

bool requiredObject(const Json& object, const char* key, const Json*& out) {
  const Json* m = member(object, key);
  if (!m || !m->is_object()) return false;
  out = m;
  return true;
}

// True with a null out means absent, so callers need to check both.
bool optionalObject(const Json& object, const char* key, const Json*& out) {
  const Json* m = member(object, key);
  if (!m) {
    out = nullptr;
    return true;
  }
  if (!m->is_object()) return false;
  out = m;
  return true;
}

bool requiredArray(const Json& object, const char* key, const Json*& out) {
  const Json* m = member(object, key);
  if (!m || !m->is_array()) return false;
  out = m;
  return true;
}

bool optionalArray(const Json& object, const char* key, const Json*& out) {
  const Json* m = member(object, key);
  if (!m) {
    out = nullptr;
    return true;
  }
  if (!m->is_array()) return false;
  out = m;
  return true;
}

bool requiredStrings(const Json& object, const char* key, std::vector<QString>& out) {
  return requiredArrayOf(object, key, out, [](const Json& e, QString& s) { return readString(e, s); });
}

bool optionalStrings(const Json& object, const char* key, std::optional<std::vector<QString>>& out) {
  return optionalArrayOf(object, key, out, [](const Json& e, QString& s) { return readString(e, s); });
}

}  // namespace StrictJson
