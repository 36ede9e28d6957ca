// Every family of the C interface called from eight threads at once, all on
// the same read-only inputs: renders (large enough for the row workers),
// document functions, LUT application and sampling, cube fitting, shaping
// and evaluation, look matching, passports, the PNG writer and the photo
// effects. Each thread's results must equal those of a serial run. Built
// also with ThreadSanitizer (VESK_TSAN), which reports any data race.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "vesk_core.h"

namespace {

// A job returns its result code and output bytes as one string; `code` is
// the code it must give, kLength for a two-call length (at least 0).
constexpr std::int64_t kLength = -1000;
// `run` is called by several threads at once, so it may only read what it captures and must keep
// its outputs local. `name` appears in failure messages.
struct Job {
    const char* name;
    std::int64_t code;
    std::function<std::string()> run;
};

template <class T>
std::string bytes_of(std::int64_t code, const T* p, std::size_t n) {
    std::string s(reinterpret_cast<const char*>(&code), sizeof code);
    s.append(reinterpret_cast<const char*>(p), n * sizeof(T));
    return s;
}

template <class Call>
std::string text_result(Call&& call) {
    const std::int64_t n = call(nullptr, 0);
    if (n < 0) return bytes_of<char>(n, nullptr, 0);
    std::string out(static_cast<std::size_t>(n), '\0');
    const std::int64_t m = call(out.data(), out.size());
    return bytes_of(m, out.data(), out.size());
}

// std::to_chars ignores the locale and writes the shortest text that reads back as the same
// double, which fits easily in 32 characters.
std::string num(double v) {
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return std::string(buf, r.ptr);
}

std::string cube_text(int n, double gamma, double tilt) {
    // Red runs fastest and blue slowest, the row order of a cube file. n must be at least 2,
    // because the grid positions divide by n - 1.
    std::string s = "TITLE \"test\"\nLUT_3D_SIZE " + std::to_string(n) + "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r) {
                const double x = r / double(n - 1), y = g / double(n - 1), z = b / double(n - 1);
                // `tilt` moves some blue into red and dims blue, so the channels depend on each
                // other. With tilt 0.1, white becomes 0.9 + 0.1 = 1 in red, 1 in green and 0.9 in
                // blue.
                s += num(std::pow(x, gamma) * (1 - tilt) + tilt * z) + " " +
                     num(std::pow(y, gamma)) + " " + num(std::pow(z, gamma) * (1 - tilt)) + "\n";
            }
    return s;
}

std::string dna_record(const std::string& name, double g) {
    // Builds a record whose tone numbers follow the curve x^g, so g alone tells the records apart.
    // `name` goes into the JSON unescaped and must hold no quotes or backslashes.
    std::string s = "{\"source\":{\"title\":\"" + name + "\",\"file\":\"" + name +
                    ".cube\"},\"tone\":{\"black_point\":0,\"white_point\":1,\"mid_18_lum\":" +
                    num(std::pow(0.18, g)) + ",\"gamma_fit\":" + num(g) +
                    ",\"shadow_slope\":1,\"highlight_slope\":" + num(1 / g) +
                    ",\"max_neutral_cast\":0.01,\"neutral\":[";
    // 33 neutral points at i / 32, from 0 to 1 inclusive; the comma goes before every point but
    // the first.
    for (int i = 0; i < 33; ++i) s += (i ? ",{\"lum\":" : "{\"lum\":") + num(std::pow(i / 32.0, g)) + "}";
    return s + "]},\"color\":{\"saturation_gain\":" + num(g) + "}}";
}

std::string b64url(const unsigned char* p, std::size_t n) {
    // The encoded length includes the terminating zero, which the resize below cuts off. A 32-byte
    // key ends as 43 characters, a 64-byte signature as 86.
    std::string s(sodium_base64_encoded_len(n, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(s.data(), s.size(), p, n, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    s.resize(std::strlen(s.c_str()));
    return s;
}

// The numbers agree with each other: each patch differs from its reference on one axis, so its
// CIE76 difference is that gap, and (0.5 + 1.0 + 2.25) / 3 = 1.25. The text "signature":null must
// stay spelled exactly so, because the constructor of Inputs searches for it.
const char kPassport[] =
    R"({"schema":"vesk.passport","version":"0.1.0","id":"01HZX3M8N9PQRSTVWXYZ012345",)"
    R"("created":"2024-05-01T10:20:30Z","body":{"make":"Fujifilm","model":"X-T5",)"
    R"("firmware":"2.10","serial":null},"lens":{"model":"XF 33mm","focal_length_mm":33,)"
    R"("aperture":1.4},"illuminant":{"type":"daylight","cct_k":5600,"cri":96},"patches":[)"
    R"({"id":"P01","name":"dark skin","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.5},)"
    R"({"id":"P02","name":"light skin","reference_lab":[50,0,0],"measured_lab":[51,0,0],"delta_e":1.0},)"
    R"({"id":"P03","name":"blue sky","reference_lab":[50,0,0],"measured_lab":[50,2.25,0],"delta_e":2.25}],)"
    R"("delta_e":{"method":"CIE76","avg":1.25,"max":2.25},)"
    R"("license":{"type":"cc-by-4.0","holder":"A. Lens","terms":"credit"},"signature":null})";

// Shared read-only inputs of all jobs.
struct Inputs {
    std::string doc, doc_missing, cube17, cube33, lut1d, library, passport, signed_passport;
    std::vector<std::uint8_t> bitmap, mark, rgb;
    // These entries hold pointers into the strings and buffers above, so those must be filled
    // first and not resized later. A copy of Inputs would still point into the original.
    std::vector<VeskImage> images;
    std::vector<VeskLut> luts;
    std::vector<double> fit_in, fit_out;

    Inputs() {
        // The names "look" and "flat" must match the entries of `luts`, and image layers 1 and 2
        // the first numbers in `images`.
        doc = R"({"version":1,"global":{"grain":0.3,"vignette":0.4,"letterbox":0.05,)"
              R"("sign":"vizedir","signScale":0.5,"bg":"#203040"},"layers":[)"
              R"({"id":1,"kind":"image","scale":1.5,"rot":12,"persp":0.3,"lut":"look",)"
              R"("exposure":0.4,"contrast":0.2,"filter":"blur","amount":0.5,"glow":0.6,)"
              R"("shadow":0.5,"stroke":1,"bevel":0.4},{"id":9,"kind":"group","blend":"screen",)"
              R"("opacity":0.7,"lut":"flat","children":[{"id":2,"kind":"image","blend":"multiply",)"
              R"("mask":"ellipse"}]},{"id":7,"kind":"adjustment","saturation":0.5}]})";
        // Layer 5 has no entry in `images`, which makes the render give code 3.
        doc_missing = R"({"version":1,"layers":[{"id":5,"kind":"image"}]})";
        cube17 = cube_text(17, 0.8, 0.1);
        cube33 = cube_text(33, 1.1, 0.05);
        lut1d = "LUT_1D_SIZE 5\n0 0 0\n0.3 0.2 0.25\n0.5 0.5 0.5\n0.8 0.7 0.75\n1 1 1\n";
        library = "[" + dna_record("Soft", 0.9) + "," + dna_record("Hard", 1.3) + "," +
                  dna_record("Mid", 1.1) + "]";
        passport = kPassport;

        bitmap.resize(37 * 29 * 4);
        for (std::size_t i = 0; i < bitmap.size(); ++i)
            bitmap[i] = static_cast<std::uint8_t>((i * 7919) >> 3);
        mark.assign(20 * 8 * 4, 200);
        // One buffer serves two shapes: 37 x 29 and 29 x 37 both need 4292 bytes.
        images = {{0, 20, 8, mark.data()}, {1, 37, 29, bitmap.data()}, {2, 29, 37, bitmap.data()}};
        luts = {{"look", cube17.data(), cube17.size()}, {"flat", lut1d.data(), lut1d.size()}};

        rgb.resize(64 * 48 * 3);
        // Keeps bits 24 to 31 of the product: scattered bytes that are the same on every run,
        // without a random generator.
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
        // A full 5 x 4 x 3 grid with x fastest: i = 59 gives 4 / 4, 3 / 3 and 2 / 2, the corner
        // (1, 1, 1). The targets bend y and mix x into the third channel, staying within 0..1.
        for (int i = 0; i < 60; ++i) {
            const double x = (i % 5) / 4.0, y = ((i / 5) % 4) / 3.0, z = (i / 20) / 2.0;
            fit_in.insert(fit_in.end(), {x, y, z});
            fit_out.insert(fit_out.end(), {0.9 * x + 0.05, y * y, 0.8 * z + 0.1 * x});
        }

        // Sign the passport's canonical text with a fixed key.
        if (sodium_init() < 0) std::abort();
        std::string canon(static_cast<std::size_t>(
                              vesk_passport_canonical(passport.data(), passport.size(), nullptr, 0)),
                          '\0');
        vesk_passport_canonical(passport.data(), passport.size(), canon.data(), canon.size());
        unsigned char seed[crypto_sign_SEEDBYTES], pk[crypto_sign_PUBLICKEYBYTES],
            sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
        // Ed25519 signing is deterministic, so a fixed seed gives the same keys and signature in
        // every run.
        std::memset(seed, 7, sizeof seed);
        crypto_sign_seed_keypair(pk, sk, seed);
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(canon.data()),
                             canon.size(), sk);
        signed_passport = passport;
        const std::string null_sig = "\"signature\":null";
        // Only the null is swapped for the signature object, leaving the signed fields as they
        // were. If the text were not found, replace would throw std::out_of_range.
        signed_passport.replace(signed_passport.find(null_sig), null_sig.size(),
                                "\"signature\":{\"alg\":\"ed25519\",\"public_key\":\"" +
                                    b64url(pk, sizeof pk) + "\",\"value\":\"" +
                                    b64url(sig, sizeof sig) + "\"}");
    }
};

std::vector<Job> jobs(const Inputs& in) {
    // The jobs capture `in` by reference, so it must outlive them. Each run allocates its own
    // outputs, which leaves the inputs as the only data the jobs themselves share.
    std::vector<Job> j;
    // Renders: 40 x 80 reaches the row workers (64 rows and more).
    j.push_back({"render", 0, [&in] {
        std::vector<std::uint16_t> out(40 * 80 * 4);
        const std::int32_t r =
            vesk_render_document(in.doc.data(), in.doc.size(), 40, 80, in.images.data(),
                                 in.images.size(), in.luts.data(), in.luts.size(), out.data());
        return bytes_of(r, out.data(), out.size());
    }});
    j.push_back({"render without its bitmap", 3, [&in] {
        // The buffer starts at 7 throughout, so its bytes are defined and comparable even when the
        // render fails.
        std::vector<std::uint16_t> out(8 * 8 * 4, 7);
        const std::int32_t r = vesk_render_document(in.doc_missing.data(), in.doc_missing.size(),
                                                    8, 8, in.images.data(), in.images.size(),
                                                    nullptr, 0, out.data());
        return bytes_of(r, out.data(), out.size());
    }});
    j.push_back({"png", kLength, [&in] {
        std::vector<std::uint16_t> px(16 * 12 * 4);
        // The product passes 65535 from i = 68 on and wraps, so the samples cover both high and
        // low bytes.
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = static_cast<std::uint16_t>(i * 977);
        return text_result([&](char* d, std::size_t n) {
            return vesk_png16_encode(px.data(), 16, 12, reinterpret_cast<std::uint8_t*>(d), n);
        });
    }});
    // Document functions.
    j.push_back({"document", 0, [&in] {
        std::uint32_t stats[4] = {};
        const std::int32_t s = vesk_document_stats(in.doc.data(), in.doc.size(), stats);
        // The code from the stats leads the string and is the one checked against 0; the
        // normalised text and its code are only compared with the serial run.
        return bytes_of(s, stats, 4) + text_result([&](char* d, std::size_t n) {
                   return vesk_document_normalize(in.doc.data(), in.doc.size(), d, n);
               });
    }});
    // LUT application and sampling; the code carries the LUT size.
    for (const std::string* lut : {&in.cube17, &in.lut1d}) {
        // `lut` is captured by value, since the loop variable is gone when the job runs.
        j.push_back({"lut apply", lut == &in.cube17 ? 17 : 5, [&in, lut] {
            std::vector<std::uint8_t> out(in.rgb.size());
            std::int32_t info = 0;
            const std::int32_t r = vesk_lut_apply(lut->data(), lut->size(), in.rgb.data(),
                                                  out.data(), in.rgb.size() / 3, &info);
            // Packs both numbers into one code: success on the 17-point cube gives 0 * 100000 +
            // 17, while a result of -1 with info 0 would give -100000.
            return bytes_of(r * 100000 + info, out.data(), out.size());
        }});
        j.push_back({"lut sample", 0, [&in, lut] {
            std::vector<double> out(in.fit_in.size());
            const std::int32_t r = vesk_lut_sample_points(lut->data(), lut->size(),
                                                          in.fit_in.data(), in.fit_in.size() / 3,
                                                          out.data());
            return bytes_of(r, out.data(), out.size());
        }});
    }
    // Fitting, evaluation and shaping.
    j.push_back({"fit and eval", kLength, [&in] {
        const std::string cube = text_result([&](char* d, std::size_t n) {
            return vesk_lut_fit_cube(in.fit_in.data(), in.fit_out.data(), in.fit_in.size() / 3, 9,
                                     d, n, 0.05, 0.1);
        });
        // Drops the eight code bytes that text_result puts in front, leaving the plain cube text
        // for the evaluation.
        const std::string text = cube.substr(sizeof(std::int64_t));
        double stats[4] = {};
        const std::int32_t r = vesk_lut_eval_fit(text.data(), text.size(), in.fit_in.data(),
                                                 in.fit_out.data(), in.fit_in.size() / 3, stats);
        return cube + bytes_of(r, stats, 4);
    }});
    j.push_back({"curve cube", kLength, [&in] {
        // Each curve is a list of x, y pairs with its number of points, so six values go with a
        // count of 3. The last two curves are passed as null with 0 points.
        const double master[] = {0, 0, 0.5, 0.6, 1, 1}, red[] = {0, 0.05, 1, 0.95};
        return text_result([&](char* d, std::size_t n) {
            return vesk_lut_curve_cube(in.cube17.data(), in.cube17.size(), master, 3, red, 2,
                                       nullptr, 0, nullptr, 0, d, n);
        });
    }});
    j.push_back({"matrix cube", kLength, [&in] {
        // Each row sums to 1.
        const double m[9] = {0.9, 0.1, 0, 0.05, 0.9, 0.05, 0, 0.2, 0.8};
        return text_result([&](char* d, std::size_t n) {
            return vesk_lut_matrix_cube(in.cube17.data(), in.cube17.size(), m, d, n, 1.2);
        });
    }});
    // Look matching.
    j.push_back({"dna match", kLength, [&in] {
        return text_result([&](char* d, std::size_t n) {
            return vesk_dna_match_cube(in.cube33.data(), in.cube33.size(), in.library.data(),
                                       in.library.size(), 2, d, n);
        });
    }});
    // Passports: the signed one validates (0) and verifies (0), the
    // unsigned one does not verify (1).
    j.push_back({"passport", 1, [&in] {
        double summary[3] = {};
        const std::int32_t v = vesk_passport_validate(in.signed_passport.data(),
                                                      in.signed_passport.size(), summary);
        const std::int32_t s =
            vesk_passport_verify(in.signed_passport.data(), in.signed_passport.size());
        const std::int32_t u = vesk_passport_verify(in.passport.data(), in.passport.size());
        // Packs three codes as decimal digits: 0 * 100 + 0 * 10 + 1 = 1 is the expected value.
        return bytes_of(v * 100 + s * 10 + u, summary, 3) +
               text_result([&](char* d, std::size_t n) {
                   return vesk_passport_canonical(in.signed_passport.data(),
                                                  in.signed_passport.size(), d, n);
               });
    }});
    // Photo and accident effects on private copies.
    j.push_back({"effects", 0, [&in] {
        // The first three effects work in place and get a copy each; the shake reads the shared
        // image and writes to `s`.
        std::vector<std::uint8_t> a(in.rgb), b(in.rgb), c(in.rgb), s(in.rgb.size());
        std::int32_t r = vesk_flash_falloff(a.data(), 64, 48, 30, 20, 0.8, 40);
        // Folds each code in with a factor of 8, so an early failure is not overwritten: -1 from
        // the first call and 0 from the rest ends as -512.
        r = r * 8 + vesk_long_exposure_polar(b.data(), 64, 48, 12, 32, 24, 0.6);
        r = r * 8 + vesk_accident_halation(c.data(), 64, 48, 5, 0.6, 0.7);
        r = r * 8 + vesk_accident_shake(in.rgb.data(), s.data(), 64, 48, 99, 0.5);
        a.insert(a.end(), b.begin(), b.end());
        a.insert(a.end(), c.begin(), c.end());
        a.insert(a.end(), s.begin(), s.end());
        return bytes_of(r, a.data(), a.size());
    }});
    return j;
}

TEST(Concurrency, EightThreadsAgreeWithASerialRun) {
    const Inputs in;
    const std::vector<Job> all = jobs(in);
    std::vector<std::string> serial;
    for (const Job& job : all) {
        // The serial results are the reference for all threads. Their codes are checked here as
        // well, because a job that failed the same way everywhere would otherwise pass.
        serial.push_back(job.run());
        std::int64_t code;
        std::memcpy(&code, serial.back().data(), sizeof code);
        if (job.code == kLength)
            EXPECT_GE(code, 0) << job.name;
        else
            EXPECT_EQ(code, job.code) << job.name;
    }

    constexpr int kThreads = 8;
    // One list per thread, all created before the threads start, so each thread writes only to its
    // own and needs no lock.
    std::vector<std::vector<std::string>> wrong(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Each thread starts at a different job so that all families overlap.
            for (std::size_t k = 0; k < all.size(); ++k) {
                // With 14 jobs the threads start at 0, 3, 6, 9, 12, 1, 4 and 7, all different, and
                // each still runs every job once.
                const std::size_t i = (k + static_cast<std::size_t>(t) * 3) % all.size();
                if (all[i].run() != serial[i]) wrong[t].push_back(all[i].name);
            }
        });
    // The lists may be read only after all threads have ended; failures are then reported from the
    // main thread.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t)
        for (const std::string& name : wrong[t]) ADD_FAILURE() << "thread " << t << ": " << name;
}

}  // namespace
