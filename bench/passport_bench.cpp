// One passport verification (parse, validate, canonical text, Ed25519)
// against libsodium's crypto_sign_verify_detached on the same canonical
// bytes, in the same binary. Keys are made at start-up.
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstring>
#include <string>

#include "ed25519.h"
#include "vesk_core.h"

namespace {

// Signing takes two passes over one document: it is written with a null signature, its canonical
// bytes are signed, and then it is written again with the signature in place. The constructor
// aborts on failure, so no benchmark runs on a half-built fixture.
struct Fixture {
    std::string unsigned_text, signed_text, canonical;
    unsigned char pk[32], sig[64];

    Fixture() {
        // A negative result means failure; 1 only says that the library was already initialised.
        if (sodium_init() < 0) std::abort();
        std::string patches;
        // Each patch differs by 1 in the last Lab coordinate (-10 against -9), so its CIE76
        // distance is sqrt(0 + 0 + 1) = 1, which agrees with the avg and max of 1 written below.
        for (int i = 0; i < 24; ++i) {
            if (i) patches += ",";
            patches += R"({"id":"P)" + std::to_string(i) +
                       R"(","name":"patch","reference_lab":[50,10,-10],"measured_lab":[50,10,-9],"delta_e":1})";
        }
        // The argument is pasted in as raw JSON, so it must be a complete value: either null or an
        // object. All other fields stay identical between the two texts.
        auto doc = [&](const std::string& sig) {
            return R"({"schema":"vesk.passport","version":"0.1.0","id":"01HZX3M8N9PQRSTVWXYZ012345",)"
                   R"("created":"2024-05-01T10:20:30Z","body":{"make":"Fujifilm","model":"X-T5","firmware":"2.10"},)"
                   R"("lens":{"model":"XF 33mm","focal_length_mm":33,"aperture":1.4},)"
                   R"("illuminant":{"type":"daylight","cct_k":5600,"cri":96},"patches":[)" +
                   patches +
                   R"(],"delta_e":{"method":"CIE76","avg":1,"max":1},)"
                   R"("license":{"type":"cc-by-4.0","holder":"A. Lens","terms":"credit"},"signature":)" +
                   sig + "}";
        };
        unsigned_text = doc("null");
        // The first call has no buffer and only yields the length; the second fills the string
        // sized from it.
        std::int64_t n = vesk_passport_canonical(unsigned_text.data(), unsigned_text.size(), nullptr, 0);
        canonical.resize(static_cast<std::size_t>(n));
        vesk_passport_canonical(unsigned_text.data(), unsigned_text.size(), canonical.data(),
                                canonical.size());
        // The secret key lives only in this constructor. The signature covers the canonical bytes,
        // not unsigned_text.
        unsigned char sk[64];
        crypto_sign_keypair(pk, sk);
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(canonical.data()),
                             canonical.size(), sk);
        auto b64 = [](const unsigned char* d, std::size_t len) {
            // The macro's length includes the terminating NUL, which the resize below cuts off: 32
            // bytes need 44 and leave 43 characters, 64 bytes need 87 and leave 86.
            std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
            sodium_bin2base64(out.data(), out.size(), d, len, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
            out.resize(std::strlen(out.c_str()));
            return out;
        };
        signed_text = doc(R"({"alg":"ed25519","public_key":")" + b64(pk, 32) + R"(","value":")" +
                          b64(sig, 64) + "\"}");
        // Makes sure that the benchmarks time a successful verification and not an early
        // rejection.
        if (vesk_passport_verify(signed_text.data(), signed_text.size()) != 0) std::abort();
    }
};

// Built on the first call, which each benchmark makes before its timed loop, and shared
// afterwards.
const Fixture& fixture() {
    static const Fixture f;
    return f;
}

void BM_PassportVerify(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk_passport_verify(f.signed_text.data(), f.signed_text.size()));
    state.SetLabel(std::to_string(f.signed_text.size()) + " bytes");
}
BENCHMARK(BM_PassportVerify);

void BM_PassportValidate(benchmark::State& state) {
    const auto& f = fixture();
    for (auto _ : state)
        benchmark::DoNotOptimize(
            vesk_passport_validate(f.signed_text.data(), f.signed_text.size(), nullptr));
}
BENCHMARK(BM_PassportValidate);

void BM_Ed25519Verify(benchmark::State& state) {
    const auto& f = fixture();
    const auto* msg = reinterpret_cast<const std::uint8_t*>(f.canonical.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(vesk::ed25519::verify(f.pk, msg, f.canonical.size(), f.sig));
}
BENCHMARK(BM_Ed25519Verify);

// Takes the same key, message and signature as BM_Ed25519Verify, but libsodium expects the
// signature first and the key last.
void BM_LibsodiumVerifyDetached(benchmark::State& state) {
    const auto& f = fixture();
    const auto* msg = reinterpret_cast<const unsigned char*>(f.canonical.data());
    for (auto _ : state)
        benchmark::DoNotOptimize(
            crypto_sign_verify_detached(f.sig, msg, f.canonical.size(), f.pk));
}
BENCHMARK(BM_LibsodiumVerifyDetached);

}  // namespace
