// The model's file writes under faults. A child process (the probe) runs one
// model operation that writes a file: the project save, the 8-bit export, the
// 16-bit recipe and project exports, the lab cube export and the batch cube
// export, the materials and logo imports and the theme preference. Under a
// small file-size limit and into a read-only folder the old state stays
// whole, no temporary file is left and the status line says what failed;
// killed at random moments (fixed seed, a bounded number of kills) while
// writing in a loop, the target is always the whole old file or the whole
// new one. Root gives up the capabilities that ignore file modes in the
// child, so the read-only cases hold for it too.
#include "signature_assets.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <linux/capability.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

QString probe() { return QCoreApplication::applicationDirPath() + QStringLiteral("/app_model_write_fault_probe"); }

struct Child {
  pid_t pid = -1;
  int out = -1;
  std::string text;  // output read so far
};

struct Limits {
  rlim_t fileSize = 0;     // > 0: RLIMIT_FSIZE, with SIGXFSZ ignored
  bool obeyModes = false;  // drop the capabilities that let root ignore file modes
};

Child spawn(const std::vector<std::string>& args, Limits limits = {}, const QString& program = probe()) {
  std::vector<std::string> all{program.toStdString()};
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
    if (limits.obeyModes && ::geteuid() == 0) {
      // Out of the bounding set, the capabilities do not come back at exec.
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER, CAP_LINUX_IMMUTABLE})
        if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) ::_exit(126);
    }
    if (limits.fileSize > 0) {
      // Writes past the limit fail with EFBIG instead of killing the child.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit rl {limits.fileSize, limits.fileSize};
      if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) ::_exit(126);
    }
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  return {pid, fds[0], {}};
}

// Reads until the child has reported its first write (or closed its output).
bool waitFirstWrite(Child& c) {
  char buf[4096];
  for (;;) {
    const size_t at = c.text.find("status: ");
    if (at != std::string::npos && c.text.find('\n', at) != std::string::npos) break;
    const ssize_t n = ::read(c.out, buf, sizeof buf);
    if (n <= 0) return false;
    c.text.append(buf, size_t(n));
  }
  return true;
}

// Waits for the child; its whole output and its exit code (128 + the signal
// when killed).
std::pair<std::string, int> finish(Child c) {
  char buf[4096];
  for (ssize_t n; (n = ::read(c.out, buf, sizeof buf)) > 0;) c.text.append(buf, size_t(n));
  ::close(c.out);
  int status = 0;
  ::waitpid(c.pid, &status, 0);
  return {c.text, WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

// The status lines the child printed, in order.
std::vector<std::string> statuses(const std::string& out) {
  std::vector<std::string> lines;
  size_t at = 0;
  while ((at = out.find("status: ", at)) != std::string::npos) {
    const size_t end = out.find('\n', at);
    lines.push_back(out.substr(at + 8, end == std::string::npos ? std::string::npos : end - at - 8));
    at = end == std::string::npos ? out.size() : end;
  }
  return lines;
}

QStringList entries(const QString& folder) {
  return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString utf8(const std::string& s) { return QString::fromStdString(s); }

// One kind of write. The target lives in the kind's own folder (made
// read-only in the folder case). For the materials import and the logo
// import the target is an Application Support folder and the files land in
// a folder below it.
enum class Shape { file, cubes, materials, logos, prefs };
struct Kind {
  const char* name;
  const char* file;     // the target's name in the kind's folder
  QString saved;        // the status of a good write
  QString failed;       // the status of a failed write, or its fixed prefix
  Shape shape = Shape::file;
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> list = {
      {"project", "work.vesk.json", "Saved work.vesk.json · 1 layer(s) · opens on desktop + Android",
       "Save failed: "},
      {"png8", "export.png", "Saved export.png · 800 × 600", "Save failed: "},
      {"recipe16", "recipe.png", "Saved recipe.png · 820 × 820 · 16-bit", "Save failed: "},
      {"project16", "project.png", "Saved project.png · 820 × 820 · 16-bit", "Save failed: "},
      {"cube", "shaped.cube", "Saved shaped.cube · 33³ · LUT LAB", "Save failed: "},
      {"cubes", "cubes", "Exported 2 cubes (17³) to cubes", "Batch export failed: ", Shape::cubes},
      {"import", "support", "导入我的素材 · +1", "没有可导入的图片", Shape::materials},
      {"logo", "support", "", "Could not convert ring.png into a white line logo.", Shape::logos},
      // The preference store has no status line of its own: the probe prints
      // the store's error text.
      {"prefs", "preferences.json", "", "", Shape::prefs},
  };
  return list;
}

// Every entry of the folder with its bytes.
std::map<QString, QByteArray> contents(const QString& folder) {
  std::map<QString, QByteArray> out;
  for (const QString& f : entries(folder)) out[f] = TestSupport::readAll(folder + u'/' + f);
  return out;
}

// A working tree for all kinds: the probe's home with its inputs, and for
// each kind the two possible files (variants 0 and 1 of its inputs).
class ModelWriteFault : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new QTemporaryDir;
    ASSERT_TRUE(dir_->isValid());
    home_ = dir_->filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home_));
    auto [out, code] = finish(spawn({"prepare", home_.toStdString()}));
    ASSERT_EQ(code, 0) << out;
    // All reference writes at once, then their results in order.
    std::vector<Child> children;
    for (const Kind& k : kinds()) {
      for (int v = 0; v < 2; ++v) {
        const QString folder = dir_->filePath(QStringLiteral("ref%1-").arg(v) + k.name);
        ASSERT_TRUE(QDir().mkpath(folder));
        children.push_back(
            spawn({k.name, home_.toStdString(), target(k, folder).toStdString(), std::to_string(v), "1"}));
      }
    }
    size_t next = 0;
    for (const Kind& k : kinds()) {
      for (int v = 0; v < 2; ++v) {
        const QString folder = dir_->filePath(QStringLiteral("ref%1-").arg(v) + k.name);
        auto [refOut, refCode] = finish(std::move(children[next++]));
        ASSERT_EQ(refCode, 0) << k.name << ": " << refOut;
        const std::vector<std::string> lines = statuses(refOut);
        ASSERT_EQ(lines.size(), 1u) << refOut;
        QByteArray bytes;
        if (k.shape == Shape::logos) {
          EXPECT_NE(utf8(lines[0]), k.failed);
          bytes = TestSupport::readAll(watched(k, folder) + QStringLiteral("/ring.png"));
        } else if (k.shape == Shape::cubes) {
          EXPECT_EQ(utf8(lines[0]), k.saved);
          EXPECT_EQ(entries(target(k, folder)), (QStringList{"bw_classic.cube", "warm.cube"}));
          bytes = TestSupport::readAll(target(k, folder) + QStringLiteral("/warm.cube"));
          EXPECT_EQ(TestSupport::readAll(target(k, folder) + QStringLiteral("/bw_classic.cube")), bytes);
        } else if (k.shape == Shape::materials) {
          EXPECT_EQ(utf8(lines[0]), k.saved);
          const QStringList files = entries(watched(k, folder));
          ASSERT_EQ(files.size(), 1) << files.join(',').toStdString();
          bytes = TestSupport::readAll(watched(k, folder) + u'/' + files[0]);
        } else {
          EXPECT_EQ(utf8(lines[0]), k.saved);
          bytes = TestSupport::readAll(target(k, folder));
        }
        ASSERT_FALSE(bytes.isEmpty()) << k.name;
        refs_[k.name][v] = bytes;
      }
      if (k.shape != Shape::logos) {
        ASSERT_NE(refs_[k.name][0], refs_[k.name][1]) << k.name << ": the two variants must differ";
      }
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  static QString target(const Kind& k, const QString& folder) { return folder + u'/' + QLatin1String(k.file); }
  // The folder whose contents a failed write must leave as they were.
  static QString watched(const Kind& k, const QString& folder) {
    if (k.shape == Shape::materials) return target(k, folder) + QStringLiteral("/VESK RASK/materials");
    if (k.shape == Shape::logos) return target(k, folder) + QStringLiteral("/VESK TOLV/signatures");
    if (k.shape == Shape::cubes) return target(k, folder);
    return folder;
  }
  static const QByteArray& ref(const Kind& k, int v) { return refs_[k.name][v]; }

  // A fresh folder for the kind holding the old state: a copy of the first
  // variant's file, or one import done.
  static void freshOld(const Kind& k, const QString& folder) {
    EXPECT_TRUE(QDir().mkpath(folder));
    if (k.shape == Shape::file || k.shape == Shape::prefs) {
      EXPECT_TRUE(TestSupport::writeAll(target(k, folder), ref(k, 0)));
      return;
    }
    auto [out, code] = finish(spawn({k.name, home_.toStdString(), target(k, folder).toStdString(), "0", "1"}));
    EXPECT_EQ(code, 0) << out;
  }

  // The status of a failed write: the fixed text, or the fixed prefix and
  // the reason.
  static void expectFailedStatus(const Kind& k, const std::string& out, const QString& reason,
                                 const std::string& what) {
    const std::vector<std::string> lines = statuses(out);
    ASSERT_EQ(lines.size(), 1u) << k.name << " " << what << ": " << out;
    const QString line = utf8(lines[0]);
    if (k.shape == Shape::prefs) {
      EXPECT_FALSE(line.isEmpty()) << k.name << " " << what << ": the store reports the failure";
    } else if (k.shape == Shape::file || k.shape == Shape::cubes) {
      EXPECT_EQ(line, k.failed + reason) << k.name << " " << what;
    } else {
      EXPECT_EQ(line, k.failed) << k.name << " " << what;
    }
  }

  static QTemporaryDir* dir_;
  static QString home_;
  static std::map<std::string, QByteArray[2]> refs_;
};

QTemporaryDir* ModelWriteFault::dir_ = nullptr;
QString ModelWriteFault::home_;
std::map<std::string, QByteArray[2]> ModelWriteFault::refs_;

// The user signature store is whole: the manifest decodes and every entry
// has a picture that reads. Pictures that no entry names (a kill between the
// picture and the manifest) are counted.
int expectLogoStoreWhole(const QString& folder, std::vector<std::string>& problems) {
  const QByteArray bytes = TestSupport::readAll(folder + QStringLiteral("/manifest.json"));
  const std::optional<UserSignatureFile> file = UserSignatureFile::decode(bytes);
  if (!file) {
    problems.push_back("the manifest does not decode: " + bytes.left(80).toStdString());
    return 0;
  }
  std::set<QString> named;
  for (const SignatureAsset& a : file->signatures) {
    named.insert(a.id + QStringLiteral(".png"));
    if (QImageReader(folder + u'/' + a.id + QStringLiteral(".png")).read().isNull())
      problems.push_back("no whole picture for " + a.id.toStdString());
  }
  int orphans = 0;
  for (const QString& f : entries(folder)) orphans += f != QLatin1String("manifest.json") && !named.count(f);
  return orphans;
}

}  // namespace

TEST_F(ModelWriteFault, FileSizeLimitKeepsTheOldFileAndSaysSo) {
  for (const Kind& k : kinds()) {
    // Half the new file: the write stops part-way; 64 bytes: it stops in
    // Qt's buffer, before anything reaches the disk.
    for (rlim_t limit : {rlim_t(ref(k, 1).size() / 2), std::min(rlim_t(64), rlim_t(ref(k, 1).size() / 2))}) {
      const std::string what = "limit " + std::to_string(limit);
      const QString folder = dir_->filePath(QStringLiteral("limit-%1-").arg(limit) + k.name);
      freshOld(k, folder);
      const auto before = contents(watched(k, folder));
      auto [out, code] = finish(spawn({k.name, home_.toStdString(), target(k, folder).toStdString(), "1", "1"},
                                      Limits{limit, false}));
      ASSERT_EQ(code, 0) << k.name << " " << what << ": " << out;
      expectFailedStatus(k, out, QString::fromLocal8Bit(strerror(EFBIG)), what);
      EXPECT_TRUE(contents(watched(k, folder)) == before) << k.name << " " << what << ": the old state changed";
    }
  }
}

TEST_F(ModelWriteFault, ReadOnlyFolderKeepsTheOldFileAndSaysSo) {
  for (const Kind& k : kinds()) {
    const QString folder = dir_->filePath(QStringLiteral("readonly-") + k.name);
    freshOld(k, folder);
    const QString ro = watched(k, folder);
    const auto before = contents(ro);
    ASSERT_TRUE(QFile::setPermissions(ro, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                                              QFile::ReadOther | QFile::ExeOther));
    auto [out, code] = finish(spawn({k.name, home_.toStdString(), target(k, folder).toStdString(), "1", "1"},
                                    Limits{0, true}));
    QFile::setPermissions(ro, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (code == 126) GTEST_SKIP() << "cannot give up the capabilities that ignore file modes";
    ASSERT_EQ(code, 0) << k.name << ": " << out;
    expectFailedStatus(k, out, QString::fromLocal8Bit(strerror(EACCES)), "read-only");
    EXPECT_TRUE(contents(ro) == before) << k.name << ": the old state changed";
  }
}

TEST_F(ModelWriteFault, ReadOnlyFileIsNotReplaced) {
  // A file the user made read-only in a writable folder is kept as it is.
  for (const Kind& k : kinds()) {
    if (k.shape != Shape::file) continue;
    const QString folder = dir_->filePath(QStringLiteral("readonly-file-") + k.name);
    freshOld(k, folder);
    const auto before = contents(folder);
    ASSERT_TRUE(QFile::setPermissions(target(k, folder), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    auto [out, code] = finish(spawn({k.name, home_.toStdString(), target(k, folder).toStdString(), "1", "1"},
                                    Limits{0, true}));
    if (code == 126) GTEST_SKIP() << "cannot give up the capabilities that ignore file modes";
    ASSERT_EQ(code, 0) << k.name << ": " << out;
    const std::vector<std::string> lines = statuses(out);
    ASSERT_EQ(lines.size(), 1u) << out;
    EXPECT_TRUE(utf8(lines[0]).startsWith(k.failed)) << k.name << ": " << lines[0];
    EXPECT_GT(utf8(lines[0]).size(), k.failed.size()) << k.name << ": the reason is named";
    EXPECT_TRUE(contents(folder) == before) << k.name << ": the old state changed";
  }
}

TEST_F(ModelWriteFault, KilledWritesLeaveTheOldOrTheNewFileWhole) {
  constexpr int kKills = 8;
  struct Outcome {
    std::vector<std::string> problems;
    int killed = 0;
    int changed = 0;    // kills after which a new file was in place
    int leftovers = 0;  // temporary or unlisted files a kill left behind
  };
  std::vector<Outcome> outcomes(kinds().size());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kinds().size(); ++i) {
    threads.emplace_back([i, &outcomes] {
      const Kind& k = kinds()[i];
      Outcome& o = outcomes[i];
      std::mt19937 rng(28 + unsigned(i));
      // Each kill lands within the next two writes or so after the first
      // one: while a picture is encoded, a file written or renamed.
      const std::string name = k.name;
      const int span = k.shape == Shape::materials || k.shape == Shape::prefs ? 10
                       : name == "project" || name == "cube" || name == "cubes" ? 40
                       : k.shape == Shape::logos                                ? 60
                                                                                : 250;
      std::uniform_int_distribution<int> delay(0, span);
      const QString folder = dir_->filePath(QStringLiteral("kill-") + k.name);
      freshOld(k, folder);
      const QString store = watched(k, folder);
      int seen = int(entries(store).size());
      for (int kill = 0; kill < kKills; ++kill) {
        Child c = spawn({k.name, home_.toStdString(), target(k, folder).toStdString(), "1", "0"});
        if (c.pid <= 0 || !waitFirstWrite(c)) {
          o.problems.push_back("the probe did not start: " + c.text);
          if (c.pid > 0) finish(std::move(c));
          continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
        ::kill(c.pid, SIGKILL);
        auto [out, code] = finish(std::move(c));
        o.killed += code == 128 + SIGKILL;
        if (code != 128 + SIGKILL) o.problems.push_back("ended by itself: " + out);
        const std::string at = "kill " + std::to_string(kill) + ": ";
        if (k.shape == Shape::materials) {
          // Every picture is a whole import, and a killed import leaves
          // nothing behind: the picture is named only once it is whole.
          int visible = 0;
          for (const QString& f : entries(store)) {
            if (f.startsWith(u'.')) {
              ++o.leftovers;
              o.problems.push_back(at + "a temporary file stays in the folder: " + f.toStdString());
              QFile::remove(store + u'/' + f);
              continue;
            }
            ++visible;
            const QByteArray bytes = TestSupport::readAll(store + u'/' + f);
            if (bytes != ref(k, 0) && bytes != ref(k, 1))
              o.problems.push_back(at + "part of a picture: " + f.toStdString());
          }
          o.changed += visible > seen;
          seen = visible;
        } else if (k.shape == Shape::cubes) {
          // Each file is whole; a kill between the two files leaves one new
          // and one old, as a failed export leaves the files before it.
          bool changed = false;
          for (const QString& f : entries(store)) {
            const QByteArray bytes = TestSupport::readAll(store + u'/' + f);
            if (f != QLatin1String("warm.cube") && f != QLatin1String("bw_classic.cube")) {
              ++o.leftovers;
              QFile::remove(store + u'/' + f);
              continue;
            }
            if (bytes != ref(k, 0) && bytes != ref(k, 1))
              o.problems.push_back(at + "part of " + f.toStdString() + ", " + std::to_string(bytes.size()) + " bytes");
            changed = changed || bytes == ref(k, 1);
            TestSupport::writeAll(store + u'/' + f, ref(k, 0));
          }
          o.changed += changed;
        } else if (k.shape == Shape::logos) {
          const int count = int(entries(store).size());
          o.changed += count > seen;
          seen = count;
          std::vector<std::string> found;
          o.leftovers = expectLogoStoreWhole(store, found);
          for (const std::string& p : found) o.problems.push_back(at + p);
        } else {
          const QByteArray bytes = TestSupport::readAll(target(k, folder));
          if (bytes != ref(k, 0) && bytes != ref(k, 1))
            o.problems.push_back(at + "neither the old nor the new file, " + std::to_string(bytes.size()) + " bytes");
          o.changed += bytes == ref(k, 1);
          // A temporary file can only be left by a kill between its naming
          // and its rename; it is counted and cleared.
          for (const QString& f : entries(folder))
            if (f != QLatin1String(k.file)) {
              ++o.leftovers;
              QFile::remove(folder + u'/' + f);
            }
          // The next child starts over the old file again.
          TestSupport::writeAll(target(k, folder), ref(k, 0));
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (size_t i = 0; i < kinds().size(); ++i) {
    const Outcome& o = outcomes[i];
    EXPECT_EQ(o.killed, kKills) << kinds()[i].name;
    for (const std::string& p : o.problems) ADD_FAILURE() << kinds()[i].name << ": " << p;
    std::printf("%s: %d kills, a new file in place after %d, %d files left beside\n", kinds()[i].name, o.killed,
                o.changed, o.leftovers);
  }
}

// The platform's atomic write itself (through the pipeline's probe): a write
// cut short names the system's reason, for a write past Qt's buffer and for
// one that reaches the disk only when it is flushed.
TEST(AtomicWriteFault, ShortWriteNamesTheReason) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString file = dir.filePath(QStringLiteral("work.bin"));
  ASSERT_TRUE(TestSupport::writeAll(file, QByteArray(100, 'O')));
  const QString pipelineProbe = QCoreApplication::applicationDirPath() + QStringLiteral("/app_write_fault_probe");
  for (const auto& [bytes, limit] : {std::pair<int, rlim_t>{1 << 20, 64 << 10}, std::pair<int, rlim_t>{4000, 1024}}) {
    auto [out, code] = finish(
        spawn({"atomic", file.toStdString(), std::to_string(bytes), "1"}, Limits{limit, false}, pipelineProbe));
    EXPECT_EQ(code, 3) << out;
    EXPECT_EQ(out, "error: " + std::string(strerror(EFBIG)) + "\n") << bytes;
    EXPECT_EQ(TestSupport::readAll(file), QByteArray(100, 'O')) << bytes;
    EXPECT_EQ(entries(dir.path()), QStringList{QStringLiteral("work.bin")}) << bytes;
  }
}
