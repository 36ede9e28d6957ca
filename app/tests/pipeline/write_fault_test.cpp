// Writes under faults: a child process writes a file (Platform::
// writeFileAtomic), a pair of cube exports (LutLab::exportCubes) or an
// imported logo (PNG plus the user manifest) while its file size is limited
// or while it is killed at a random moment. Afterwards every target holds
// the whole old file or the whole new one, and a failed write reports an
// error. The kills use a fixed seed and a bounded count.
#include "platform.h"
#include "signature_assets.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

QString probe() { return QCoreApplication::applicationDirPath() + QStringLiteral("/app_write_fault_probe"); }

struct Child {
  pid_t pid = -1;
  int out = -1;
};

// Starts the probe with the arguments; a file size limit when limit > 0.
Child spawn(const std::vector<std::string>& args, rlim_t limit = 0) {
  const std::string exe = probe().toStdString();
  std::vector<std::string> all{exe};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    if (limit > 0) {
      // Writes past the limit fail with EFBIG instead of killing the child.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl {limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &rl);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0]};
}

// Waits for the child; its output and exit code (128 + signal when killed).
std::pair<std::string, int> finish(Child c) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  ::close(c.out);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return {out, code};
}

// True when the file is `size` copies of one of the given bytes.
bool whole(const QString& path, qsizetype size, const std::string& fills) {
  const QByteArray bytes = TestSupport::readAll(path);
  if (bytes.size() != size) return false;
  const char c = bytes.isEmpty() ? 0 : bytes[0];
  if (fills.find(c) == std::string::npos) return false;
  return bytes.count(c) == size;
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// A small picture with dark ink on white, for the logo import.
QString writeLogoSource(const QString& folder) {
  QImage img(48, 32, QImage::Format_RGB32);
  img.fill(Qt::white);
  for (int y = 8; y < 24; ++y)
    for (int x = 10; x < 38; ++x) img.setPixel(x, y, qRgb(10, 10, 10));
  const QString path = folder + QStringLiteral("/ring.png");
  EXPECT_TRUE(img.save(path));
  return path;
}

// Every entry of the user manifest has its PNG, and the PNG reads.
void expectStoreWhole(const QString& user) {
  const QByteArray bytes = TestSupport::readAll(user + QStringLiteral("/manifest.json"));
  if (bytes.isEmpty()) return;  // no import finished yet
  const auto file = UserSignatureFile::decode(bytes);
  ASSERT_TRUE(file.has_value()) << bytes.left(200).constData();
  for (const SignatureAsset& a : file->signatures) {
    QImageReader reader(user + u'/' + a.id + QStringLiteral(".png"));
    EXPECT_FALSE(reader.read().isNull()) << a.id.toStdString();
  }
}

constexpr qsizetype kOld = 256 * 1024;
constexpr qsizetype kNew = 1024 * 1024;

}  // namespace

TEST(WriteFault, SizeLimitLeavesTheOldFileAndReportsTheError) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.path() + QStringLiteral("/work.bin");
  const QString cubes = dir.path() + QStringLiteral("/cubes");
  ASSERT_TRUE(QDir().mkpath(cubes));
  TestSupport::writeAll(file, QByteArray(kOld, 'O'));
  TestSupport::writeAll(cubes + QStringLiteral("/bw_classic.cube"), QByteArray(kOld, 'O'));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    rlim_t limit;
  };
  // A write smaller than Qt's write buffer reaches the disk only when the
  // file is committed: a short write there must fail too.
  const std::vector<Case> cases = {
      {"atomic", {"atomic", file.toStdString(), std::to_string(kNew), "1"}, 64 * 1024},
      {"atomic, buffered", {"atomic", file.toStdString(), "4000", "1"}, 1024},
      {"cubes", {"cubes", cubes.toStdString(), std::to_string(kNew), "1"}, 64 * 1024},
      {"cubes, buffered", {"cubes", cubes.toStdString(), "4000", "1"}, 1024},
  };
  for (const Case& c : cases) {
    const QStringList before = entries(dir.path());
    const QStringList cubesBefore = entries(cubes);
    auto [out, code] = finish(spawn(c.args, c.limit));
    EXPECT_EQ(code, 3) << c.name << ": " << out;
    EXPECT_EQ(out.rfind("error: ", 0), 0u) << c.name << ": " << out;
    EXPECT_GT(out.size(), std::string("error: \n").size()) << c.name;
    EXPECT_TRUE(whole(file, kOld, "O")) << c.name;
    EXPECT_TRUE(whole(cubes + QStringLiteral("/bw_classic.cube"), kOld, "O")) << c.name;
    // No half-written temporary file stays behind.
    EXPECT_EQ(entries(dir.path()), before) << c.name;
    EXPECT_EQ(entries(cubes), cubesBefore) << c.name;
  }
}

TEST(WriteFault, SizeLimitedLogoImportKeepsTheStore) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString source = writeLogoSource(dir.path());
  const QString user = dir.path() + QStringLiteral("/user");
  // One import that succeeds, then one under a limit below the manifest's
  // new size and one below the PNG's size.
  auto [first, firstCode] = finish(spawn({"logo", source.toStdString(), user.toStdString(), "1"}));
  ASSERT_EQ(firstCode, 0) << first;
  const QByteArray manifest = TestSupport::readAll(user + QStringLiteral("/manifest.json"));
  ASSERT_FALSE(manifest.isEmpty());
  const QStringList stored = entries(user);
  for (rlim_t limit : {rlim_t(manifest.size() + 8), rlim_t(64)}) {
    auto [out, code] = finish(spawn({"logo", source.toStdString(), user.toStdString(), "1"}, limit));
    EXPECT_EQ(code, 3) << "limit " << limit << ": " << out;
    EXPECT_EQ(TestSupport::readAll(user + QStringLiteral("/manifest.json")), manifest) << "limit " << limit;
    EXPECT_EQ(entries(user), stored) << "limit " << limit;
  }
  expectStoreWhole(user);
}

TEST(WriteFault, KilledWritesLeaveOldOrNewWhole) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.path() + QStringLiteral("/work.bin");
  const QString cubes = dir.path() + QStringLiteral("/cubes");
  const QString user = dir.path() + QStringLiteral("/user");
  ASSERT_TRUE(QDir().mkpath(cubes));
  const QString source = writeLogoSource(dir.path());
  TestSupport::writeAll(file, QByteArray(kNew, 'O'));

  std::mt19937 rng(28);
  std::uniform_int_distribution<int> delay(5, 120);
  constexpr int kKills = 10;
  for (const char* mode : {"atomic", "cubes", "logo"}) {
    int killed = 0;
    for (int k = 0; k < kKills; ++k) {
      std::vector<std::string> args;
      const std::string m = mode;
      if (m == "atomic") args = {m, file.toStdString(), std::to_string(kNew), "0"};
      if (m == "cubes") args = {m, cubes.toStdString(), std::to_string(kNew), "0"};
      if (m == "logo") args = {m, source.toStdString(), user.toStdString(), "0"};
      Child c = spawn(args);
      ASSERT_GT(c.pid, 0);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
      ::kill(c.pid, SIGKILL);
      auto [out, code] = finish(c);
      killed += code == 128 + SIGKILL;
      EXPECT_TRUE(code == 128 + SIGKILL) << mode << ": " << out;
      if (m == "atomic") {
        EXPECT_TRUE(whole(file, kNew, "OAB")) << "kill " << k;
      } else if (m == "cubes") {
        for (const char* name : {"/bw_classic.cube", "/warm.cube"}) {
          if (QFileInfo::exists(cubes + QLatin1String(name))) {
            EXPECT_TRUE(whole(cubes + QLatin1String(name), kNew, "AB")) << name << " kill " << k;
          }
        }
      } else {
        expectStoreWhole(user);
      }
    }
    EXPECT_EQ(killed, kKills) << mode;
  }
}
