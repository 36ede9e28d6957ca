// vesk_passport_sign: writes the demo colour passports of the looks root,
// signed with an Ed25519 key made in memory on each run. Only the passports
// and the public key (passports/demo-signer.pub, the default trusted key)
// are written; the secret key never leaves this process.
//
// Usage: vesk_passport_sign OUT_DIR
//   OUT_DIR/passports/manifest.json, OUT_DIR/passports/<id>.json,
//   OUT_DIR/passports/demo-signer.pub, OUT_DIR/passport-signed.json
#include <sodium.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vesk_core.h"

namespace {

using J = nlohmann::ordered_json;
using Rgb = std::array<double, 3>;

// Undoes the sRGB transfer curve, since the matrix in srgbToLab() needs linear light: an encoded
// 0.5 is about 0.214.
double decode(double e) { return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4); }

// sRGB (D65) to CIE L*a*b* with the D65 white.
Rgb srgbToLab(const Rgb& c) {
  const double r = decode(c[0]), g = decode(c[1]), b = decode(c[2]);
  // Each matrix row sums to the white value for its axis, so dividing by 0.95047 and 1.08883 makes
  // white come out as X = Y = Z = 1, which is L* 100 with a* and b* at 0 up to rounding.
  const double X = (0.4124564 * r + 0.3575761 * g + 0.1804375 * b) / 0.95047;
  const double Y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  const double Z = (0.0193339 * r + 0.1191920 * g + 0.9503041 * b) / 1.08883;
  // The straight part near black avoids the endless slope of the cube root at zero. Both parts
  // meet at 6/29, and f(0) = 16/116 makes black exactly L* 0.
  auto f = [](double t) {
    return t > 216.0 / 24389.0 ? std::cbrt(t) : (24389.0 / 27.0 * t + 16) / 116;
  };
  const double fx = f(X), fy = f(Y), fz = f(Z);
  return {116 * fy - 16, 500 * (fx - fy), 200 * (fy - fz)};
}

// Two decimals; a value that rounds to zero is written as 0, so every number
// of the passport lies in the canonical range.
double round2(double v) {
  double r = std::round(v * 100) / 100;
  // Negative zero compares equal to zero, so -0.003, which rounds to -0.0, is returned as a plain
  // 0.0 without its sign.
  return r == 0 ? 0.0 : r;
}

// Expects Lab values that have already been through round2(), so that anyone who recomputes the
// distance from the numbers in the passport starts from the same inputs.
double cie76Rounded(const Rgb& a, const Rgb& b) {
  const double d = std::sqrt(((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1])) +
                             (a[2] - b[2]) * (a[2] - b[2]));
  return std::round(d * 1000) / 1000;
}

// passportFor() pairs entry i with the i-th colour of the chart, so this order has to follow
// vesk_colorchecker_24().
const char* kPatchNames[24] = {
    "dark skin",  "light skin",   "blue sky",     "foliage",      "blue flower", "bluish green",
    "orange",     "purplish blue", "moderate red", "purple",       "yellow green", "orange yellow",
    "blue",       "green",        "red",          "yellow",       "magenta",     "cyan",
    "white 9.5",  "neutral 8",    "neutral 6.5",  "neutral 5",    "neutral 3.5", "black 2"};

// What one camera does to the chart: a gain per channel, a little
// crosstalk, a shift in lightness and a fixed per-patch wobble.
struct Camera {
  // Names the passport's file and its manifest entry; the "id" inside the passport is the ulid
  // instead.
  const char* id;
  const char* name;
  const char* note;
  const char* ulid;
  const char* make;
  const char* model;
  const char* firmware;
  const char* lens;
  double focal;
  double aperture;
  const char* light;
  double cct;
  double cri;  // < 0: no "cri"
  Rgb gain;
  // Share by which each channel is pulled towards the mean of the patch.
  double cross;
  double dL;
  double wobble;
  const char* created;
  const char* license;
};

// Filled by position, so a new Camera field must be added at the same place in every row. The rows
// differ on purpose in form too: plain UTC, an offset and fractions of a second in the dates, and
// one camera without a cri.
const Camera kCameras[] = {
    {"halvard-h2-daylight", "Halvard H2 · daylight", "Noon sun, lens at f/5.6",
     "01JQ3K8V2M5N7P9R1S3T5W7X9Y", "Halvard", "H2", "1.4.2", "Halvard Prime 35 mm f/2", 35, 5.6,
     "daylight", 5600, 97, {1.02, 1.0, 0.97}, 0.015, 0.6, 0.5, "2026-03-14T10:20:00Z",
     "cc-by-4.0"},
    {"orrin-x7-tungsten", "Orrin X7 · tungsten", "Studio tungsten, 3200 K",
     "01JQ3K9A4C6E8G0H2J4K6M8N0P", "Orrin Imaging", "X7 Mark II", "3.0.1",
     "Orrin Zoom 24-70 mm f/2.8", 50, 4, "tungsten", 3200, 99, {1.05, 0.99, 0.93}, 0.03, -0.8, 0.9,
     "2026-04-02T18:45:30+01:00", "cc0-1.0"},
    {"sola-m1-led", "Sola M1 · LED panel", "Bicolour LED at 4300 K",
     "01JQ3KA5B7D9F1H3K5M7P9R1T3", "Sola", "M1", "0.9.7", "Sola Macro 60 mm f/2.8", 60, 8, "led",
     4300, -1, {0.98, 1.01, 1.04}, 0.02, 0.2, 1.3, "2026-05-20T08:05:12.250Z",
     "custom"},
};

std::string b64url(const unsigned char* bin, size_t len) {
  // The length macro counts the terminating zero, which is why the buffer can be read as a C
  // string below. A 32-byte key gives 43 characters, a 64-byte signature 86.
  std::vector<char> out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_URLSAFE_NO_PADDING));
  sodium_bin2base64(out.data(), out.size(), bin, len, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
  return std::string(out.data());
}

// Builds the passport with a null signature, which main() fills in later. The chart must hold 72
// values, three for each patch.
J passportFor(const Camera& cam, const double* chart) {
  J patches = J::array();
  std::vector<double> des;
  for (int i = 0; i < 24; ++i) {
    Rgb ref{chart[3 * i], chart[3 * i + 1], chart[3 * i + 2]};
    // The camera's rendition of the patch, in encoded RGB.
    Rgb m{};
    const double mean = (ref[0] + ref[1] + ref[2]) / 3;
    for (int c = 0; c < 3; ++c) {
      // With a gain of 1.02 and a cross of 0.015, a red of 0.6 in a patch with mean 0.4 becomes
      // 0.612 - 0.003 = 0.609.
      double v = ref[c] * cam.gain[c] + (mean - ref[c]) * cam.cross;
      // A sine of patch, channel and colour temperature looks irregular but involves no random
      // numbers, so the measurements repeat from run to run; only key and signatures change.
      v += cam.wobble * 0.004 * std::sin(1.7 * i + 2.3 * c + cam.cct * 0.001);
      m[c] = v < 0 ? 0 : (v > 1 ? 1 : v);
    }
    Rgb refLab = srgbToLab(ref), measLab = srgbToLab(m);
    // Added before the rounding, so the shift is part of both the written value and its delta E.
    measLab[0] += cam.dL;
    for (int c = 0; c < 3; ++c) {
      refLab[c] = round2(refLab[c]);
      measLab[c] = round2(measLab[c]);
    }
    const double de = cie76Rounded(refLab, measLab);
    des.push_back(de);
    char pid[8];
    // Six patches to a row: 0 is A1, 7 is B2 and 23 is D6.
    std::snprintf(pid, sizeof pid, "%c%d", 'A' + i / 6, i % 6 + 1);
    patches.push_back(J{{"id", pid},
                        {"name", kPatchNames[i]},
                        {"reference_lab", {refLab[0], refLab[1], refLab[2]}},
                        {"measured_lab", {measLab[0], measLab[1], measLab[2]}},
                        {"delta_e", de}});
  }
  double sum = 0, mx = 0;
  for (double d : des) {
    sum += d;
    mx = d > mx ? d : mx;
  }
  const double avg = std::round(sum / static_cast<double>(des.size()) * 1000) / 1000;
  J illuminant{{"type", cam.light}, {"cct_k", cam.cct}};
  // The key is left out altogether when there is no value, not written as null.
  if (cam.cri >= 0) illuminant["cri"] = cam.cri;
  J p;
  p["schema"] = "vesk.passport";
  p["version"] = "0.1.0";
  p["id"] = cam.ulid;
  p["created"] = cam.created;
  p["body"] = J{{"make", cam.make}, {"model", cam.model}, {"firmware", cam.firmware},
                {"serial", nullptr}};
  p["lens"] = J{{"model", cam.lens}, {"focal_length_mm", cam.focal}, {"aperture", cam.aperture}};
  p["illuminant"] = illuminant;
  p["patches"] = patches;
  p["delta_e"] = J{{"method", "CIE76"}, {"avg", avg}, {"max", mx}};
  p["license"] = J{{"type", cam.license},
                   {"holder", "VeskTolv demo"},
                   {"terms", "Demonstration measurement shipped with VeskTolv; free to copy and change."}};
  p["signature"] = nullptr;
  return p;
}

bool writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  // Writes next to the target and renames at the end, so a failed write leaves an existing file as
  // it was. The inner block closes the stream before the rename.
  const auto tmp = path.string() + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!f) return false;
  }
  std::error_code ec;
  std::filesystem::rename(tmp, path, ec);
  return !ec;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: vesk_passport_sign OUT_DIR\n");
    return 2;
  }
  // sodium_init() returns 1 when the library is already set up, so only a negative result is a
  // failure.
  if (sodium_init() < 0) return 1;
  const std::filesystem::path out(argv[1]);
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> sk{};
  // Locked before the key is generated, so the secret is never written to memory that could be
  // swapped out.
  sodium_mlock(sk.data(), sk.size());
  crypto_sign_keypair(pk.data(), sk.data());
  const std::string pub = b64url(pk.data(), pk.size());

  double chart[72];
  if (vesk_colorchecker_24(chart) != 24) return 1;

  J list = J::array();
  std::string first;
  int status = 0;
  for (const auto& cam : kCameras) {
    J p = passportFor(cam, chart);
    const std::string unsigned_text = p.dump();
    // The first call has no buffer and only asks for the length; the second fills a string of that
    // size. What gets signed is the canonical form of the passport while its signature is still
    // null.
    const int64_t n = vesk_passport_canonical(unsigned_text.data(), unsigned_text.size(), nullptr, 0);
    if (n < 0) {
      std::fprintf(stderr, "%s: no canonical text\n", cam.id);
      status = 1;
      continue;
    }
    std::string canon(static_cast<size_t>(n), '\0');
    vesk_passport_canonical(unsigned_text.data(), unsigned_text.size(), canon.data(), canon.size());
    std::array<unsigned char, crypto_sign_BYTES> sig{};
    crypto_sign_detached(sig.data(), nullptr, reinterpret_cast<const unsigned char*>(canon.data()),
                         canon.size(), sk.data());
    // Assigning to the existing key keeps its place at the end, because ordered_json preserves
    // insertion order.
    p["signature"] = J{{"alg", "ed25519"}, {"public_key", pub}, {"value", b64url(sig.data(), sig.size())}};
    const std::string text = p.dump(2) + "\n";
    // Checks the indented text that goes to disk, not the compact one the signature was made from.
    if (vesk_passport_validate(text.data(), text.size(), nullptr) != 0 ||
        vesk_passport_verify(text.data(), text.size()) != 0) {
      std::fprintf(stderr, "%s: does not validate or verify\n", cam.id);
      status = 1;
    }
    if (!writeFile(out / "passports" / (std::string(cam.id) + ".json"), text)) status = 1;
    if (first.empty()) first = text;
    list.push_back(J{{"id", cam.id}, {"name", cam.name}, {"note", cam.note},
                     {"file", std::string(cam.id) + ".json"}});
  }
  // Signing is finished, so the key is wiped before the remaining files are written.
  // sodium_memzero() is not optimised away as a plain memset could be.
  sodium_memzero(sk.data(), sk.size());
  sodium_munlock(sk.data(), sk.size());
  if (!writeFile(out / "passports" / "manifest.json", J{{"passports", list}}.dump(2) + "\n") ||
      !writeFile(out / "passports" / "demo-signer.pub", pub + "\n") ||
      !writeFile(out / "passport-signed.json", first))
    status = 1;
  return status;
}
