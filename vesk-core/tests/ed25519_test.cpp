// Ed25519 verification: RFC 8032 vectors, the lenient corners we accept on
// purpose, and a differential run against libsodium's strict verifier.
//
// Inputs that this verifier accepts and libsodium's
// crypto_sign_verify_detached rejects, all deliberate (they are the verdicts
// of the classic compact reference code that passport signers were tested
// against):
//   1. S not reduced: S + k*L (still below 2^256) verifies like S.
//   2. A key whose 255-bit y lies in p..2^255-1: decoded as y - p, hashed as
//      the bytes given.
//   3. A key of small order (the neutral point, the point of order 2, the
//      points of order 4 and 8), including x = 0 encoded with the sign bit.
//   4. An R of small order (e.g. the neutral point) when [S]B - [h]A equals it.
// No input is accepted by libsodium and rejected here.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "ed25519.h"
#include "ed25519_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;
using Sig = std::array<std::uint8_t, 64>;

Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

struct Vector {
    std::string name;
    Bytes pk, msg, sig;
};

// The vectors file is flat: every test object lists its members as
// "key": "hex" pairs, so a small scan is enough here.
std::vector<Vector> load_vectors() {
    std::ifstream in(std::string(VESK_TEST_DATA) + "/ed25519-rfc8032.json");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string text = ss.str();
    auto field = [&](std::size_t from, const std::string& key, std::size_t& end) {
        std::size_t k = text.find("\"" + key + "\"", from);
        if (k == std::string::npos) return std::string();
        std::size_t a = text.find('"', text.find(':', k) + 1);
        std::size_t b = text.find('"', a + 1);
        end = b + 1;
        return text.substr(a + 1, b - a - 1);
    };
    std::vector<Vector> out;
    std::size_t pos = text.find("\"tests\"");
    while (true) {
        std::size_t e = 0;
        std::size_t n = text.find("\"name\"", pos);
        if (n == std::string::npos) break;
        Vector v;
        v.name = field(n, "name", e);
        v.pk = from_hex(field(n, "public_key", e));
        v.msg = from_hex(field(n, "message", e));
        v.sig = from_hex(field(n, "signature", e));
        out.push_back(std::move(v));
        pos = e;
    }
    return out;
}

bool ours(const Key& pk, const Bytes& msg, const Sig& sig) {
    return vesk::ed25519::verify(pk.data(), msg.data(), msg.size(), sig.data());
}
bool sodium(const Key& pk, const Bytes& msg, const Sig& sig) {
    return crypto_sign_verify_detached(sig.data(), msg.data(), msg.size(), pk.data()) == 0;
}

const Key kOrderL = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                     0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                     0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// Little-endian 256-bit a + k*b; false when it does not fit.
bool add_multiple(std::uint8_t* a, const Key& b, int k) {
    unsigned carry = 0;
    for (int i = 0; i < 32; ++i) {
        unsigned s = a[i] + static_cast<unsigned>(k) * b[i] + carry;
        a[i] = static_cast<std::uint8_t>(s & 0xff);
        carry = s >> 8;
    }
    return carry == 0;
}

// True when the 32 little-endian bytes (top bit ignored when `mask_top`)
// compare >= the 32 bytes of `bound`.
bool at_least(const std::uint8_t* v, const Key& bound, bool mask_top) {
    for (int i = 31; i >= 0; --i) {
        std::uint8_t b = (i == 31 && mask_top) ? (v[i] & 0x7f) : v[i];
        if (b != bound[i]) return b > bound[i];
    }
    return true;
}

const Key kP = {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
                0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f};

// y values (mod p) of the eight points of small order.
const std::vector<Key> kSmallOrderY = [] {
    std::vector<Key> out;
    for (const char* hex :
         {"0000000000000000000000000000000000000000000000000000000000000000",
          "0100000000000000000000000000000000000000000000000000000000000000",
          "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
          "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
          "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f"}) {
        Bytes b = from_hex(hex);
        Key k;
        std::copy(b.begin(), b.end(), k.begin());
        out.push_back(k);
    }
    return out;
}();

bool small_order_encoding(const std::uint8_t* enc) {
    Key y;
    std::copy(enc, enc + 32, y.begin());
    y[31] &= 0x7f;
    if (at_least(y.data(), kP, false)) {  // non-canonical: subtract p
        int borrow = 0;
        for (int i = 0; i < 32; ++i) {
            int d = y[i] - kP[i] - borrow;
            borrow = d < 0;
            y[i] = static_cast<std::uint8_t>(d & 0xff);
        }
    }
    for (const Key& s : kSmallOrderY)
        if (s == y) return true;
    return false;
}

// Which of the deliberate acceptances covers this input, or "" for none.
std::string accepted_on_purpose(const Key& pk, const Sig& sig) {
    if (at_least(sig.data() + 32, kOrderL, false)) return "S not reduced";
    if (at_least(pk.data(), kP, true)) return "key y not reduced";
    if (small_order_encoding(pk.data())) return "small-order key";
    if (small_order_encoding(sig.data())) return "small-order R";
    return "";
}

// Schnorr signing with a raw scalar (test only): R = [r]B, S = r + h*a mod L.
Sig sign_raw(const Key& a, const Key& pk, const Bytes& msg, const Key* fixed_r = nullptr) {
    Key r;
    if (fixed_r)
        r = *fixed_r;
    else
        crypto_core_ed25519_scalar_random(r.data());
    Sig sig{};
    if (crypto_scalarmult_ed25519_base_noclamp(sig.data(), r.data()) != 0) ADD_FAILURE();
    Bytes hashed(sig.begin(), sig.begin() + 32);
    hashed.insert(hashed.end(), pk.begin(), pk.end());
    hashed.insert(hashed.end(), msg.begin(), msg.end());
    std::uint8_t h[64], hr[32], ha[32];
    crypto_hash_sha512(h, hashed.data(), hashed.size());
    crypto_core_ed25519_scalar_reduce(hr, h);
    crypto_core_ed25519_scalar_mul(ha, hr, a.data());
    crypto_core_ed25519_scalar_add(sig.data() + 32, r.data(), ha);
    return sig;
}

// h = SHA-512(R || A || M) mod L, low byte.
std::uint8_t h_low(const std::uint8_t* r, const Key& pk, const Bytes& msg) {
    Bytes hashed(r, r + 32);
    hashed.insert(hashed.end(), pk.begin(), pk.end());
    hashed.insert(hashed.end(), msg.begin(), msg.end());
    std::uint8_t h[64], hr[32];
    crypto_hash_sha512(h, hashed.data(), hashed.size());
    crypto_core_ed25519_scalar_reduce(hr, h);
    return hr[0];
}

Key key_from(const char* hex) {
    Bytes b = from_hex(hex);
    Key k{};
    std::copy(b.begin(), b.end(), k.begin());
    return k;
}

class Ed25519 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(Ed25519, Sha512IsCalledOnTheWholeInput) {
    auto hex = [](const vesk::ed25519::Digest& d) {
        std::string s;
        for (auto b : d) {
            const char* digits = "0123456789abcdef";
            s += digits[b >> 4];
            s += digits[b & 15];
        }
        return s;
    };
    EXPECT_EQ(hex(vesk::ed25519::sha512(nullptr, 0)),
              "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce"
              "47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a538327af927da3e");
    const std::uint8_t abc[] = {'a', 'b', 'c'};
    EXPECT_EQ(hex(vesk::ed25519::sha512(abc, 3)),
              "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
              "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
    // Several blocks, against libsodium's streaming interface fed in pieces.
    Bytes big(1000);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7 + 3);
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, big.data(), 129);
    crypto_hash_sha512_update(&st, big.data() + 129, big.size() - 129);
    vesk::ed25519::Digest expect{};
    crypto_hash_sha512_final(&st, expect.data());
    EXPECT_EQ(vesk::ed25519::sha512(big.data(), big.size()), expect);
}

TEST_F(Ed25519, Rfc8032VectorsVerifyAndEveryFlipFails) {
    auto vectors = load_vectors();
    ASSERT_EQ(vectors.size(), 5u);
    std::mt19937 rng(8032);
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.name);
        ASSERT_EQ(v.pk.size(), 32u);
        ASSERT_EQ(v.sig.size(), 64u);
        Key pk;
        Sig sig;
        std::copy(v.pk.begin(), v.pk.end(), pk.begin());
        std::copy(v.sig.begin(), v.sig.end(), sig.begin());
        ASSERT_TRUE(ours(pk, v.msg, sig));
        // Every bit of R and S for the first vector, a sample for the others.
        std::vector<int> sig_bits;
        for (int b = 0; b < 512; ++b)
            if (&v == &vectors[0] || b % 16 == static_cast<int>(rng() % 16)) sig_bits.push_back(b);
        for (int b : sig_bits) {
            Sig bad = sig;
            bad[b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
            EXPECT_FALSE(ours(pk, v.msg, bad)) << "signature bit " << b;
        }
        std::size_t msg_bits = v.msg.size() * 8;
        for (std::size_t k = 0; k < msg_bits && k < 64; ++k) {
            std::size_t b = msg_bits <= 64 ? k : rng() % msg_bits;
            Bytes bad = v.msg;
            bad[b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
            EXPECT_FALSE(ours(pk, bad, sig)) << "message bit " << b;
        }
        for (int k = 0; k < 16; ++k) {
            int b = static_cast<int>(rng() % 256);
            Key bad = pk;
            bad[b / 8] ^= static_cast<std::uint8_t>(1u << (b % 8));
            EXPECT_FALSE(ours(bad, v.msg, sig)) << "key bit " << b;
        }
        Bytes longer = v.msg;
        longer.push_back(0);
        EXPECT_FALSE(ours(pk, longer, sig));
    }
}

// Deliberate acceptances: each verifies here and is refused by libsodium.
TEST_F(Ed25519, LenientCornersAreAcceptedOnPurpose) {
    Key seed{}, pk;
    std::uint8_t sk[64];
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(i + 1);
    crypto_sign_seed_keypair(pk.data(), sk, seed.data());
    Bytes msg = {'v', 'e', 's', 'k'};
    Sig sig;
    crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk);
    ASSERT_TRUE(ours(pk, msg, sig));
    ASSERT_TRUE(sodium(pk, msg, sig));

    // 1. S + k*L for every k that still fits in 256 bits.
    int fitted = 0;
    for (int k = 1; k < 16; ++k) {
        Sig big = sig;
        if (!add_multiple(big.data() + 32, kOrderL, k)) break;
        ++fitted;
        EXPECT_TRUE(ours(pk, msg, big)) << "S + " << k << "L";
        EXPECT_FALSE(sodium(pk, msg, big));
    }
    EXPECT_GE(fitted, 14);

    // 2./3. The neutral point as key: canonical, with the sign bit on x = 0,
    // and as y = p + 1. [h](-A) vanishes, so R = [S]B signs any message.
    Key s_scalar;
    crypto_core_ed25519_scalar_random(s_scalar.data());
    Sig any{};
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(any.data(), s_scalar.data()), 0);
    std::copy(s_scalar.begin(), s_scalar.end(), any.begin() + 32);
    for (const char* hex :
         {"0100000000000000000000000000000000000000000000000000000000000000",
          "0100000000000000000000000000000000000000000000000000000000000080",
          "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
          "eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"}) {
        Key neutral = key_from(hex);
        EXPECT_TRUE(ours(neutral, msg, any)) << hex;
        EXPECT_TRUE(ours(neutral, Bytes{}, any)) << hex;
        EXPECT_FALSE(sodium(neutral, msg, any)) << hex;
    }

    // 3. The point of order 2: verifies exactly when h is even.
    Key order2 = key_from("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    int even = 0, odd = 0;
    for (std::uint8_t m = 0; m < 16; ++m) {
        Bytes mm = {m};
        bool expect = (h_low(any.data(), order2, mm) & 1) == 0;
        (expect ? even : odd)++;
        EXPECT_EQ(ours(order2, mm, any), expect) << int(m);
        EXPECT_FALSE(sodium(order2, mm, any));
    }
    EXPECT_GT(even, 0);
    EXPECT_GT(odd, 0);

    // 2. y = p decodes as y = 0 (order 4) but the hash takes the bytes given:
    // the verdict follows h mod 4 computed over the unreduced key.
    Key y0 = key_from("0000000000000000000000000000000000000000000000000000000000000000");
    Key yp = kP;
    int split = 0;
    for (std::uint8_t m = 0; m < 64; ++m) {
        Bytes mm = {m, 1};
        bool via_p = (h_low(any.data(), yp, mm) & 3) == 0;
        bool via_0 = (h_low(any.data(), y0, mm) & 3) == 0;
        EXPECT_EQ(ours(yp, mm, any), via_p) << int(m);
        EXPECT_EQ(ours(y0, mm, any), via_0) << int(m);
        if (via_p != via_0) ++split;
        EXPECT_FALSE(sodium(yp, mm, any));
    }
    EXPECT_GT(split, 0);

    // 4. R = the neutral point under an ordinary key: S = h*a makes
    // [S]B - [h]A vanish.
    Key a, apk;
    crypto_core_ed25519_scalar_random(a.data());
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(apk.data(), a.data()), 0);
    Sig rsig{};
    rsig[0] = 1;
    std::uint8_t hashed_h[64], hr[32];
    {
        Bytes hashed(rsig.begin(), rsig.begin() + 32);
        hashed.insert(hashed.end(), apk.begin(), apk.end());
        hashed.insert(hashed.end(), msg.begin(), msg.end());
        crypto_hash_sha512(hashed_h, hashed.data(), hashed.size());
        crypto_core_ed25519_scalar_reduce(hr, hashed_h);
        crypto_core_ed25519_scalar_mul(rsig.data() + 32, hr, a.data());
    }
    EXPECT_TRUE(ours(apk, msg, rsig));
    EXPECT_FALSE(sodium(apk, msg, rsig));
    // The same neutral R written as y = p + 1 is not canonical: never verifies.
    Sig noncanon = rsig;
    std::copy(kP.begin(), kP.end(), noncanon.begin());
    noncanon[0] = 0xee;
    EXPECT_FALSE(ours(apk, msg, noncanon));

    for (const Sig& s : {sig, any, rsig})
        for (const Key& k : {pk, order2, yp, apk}) {
            if (ours(k, msg, s) && !sodium(k, msg, s)) {
                EXPECT_NE(accepted_on_purpose(k, s), "");
            }
        }
}

TEST_F(Ed25519, KeysOffTheCurveAreRefused) {
    Sig sig{};
    sig[0] = 1;
    Bytes msg;
    // y = 2 and y = 7 have no x on the curve.
    EXPECT_FALSE(ours(key_from("0200000000000000000000000000000000000000000000000000000000000000"),
                      msg, sig));
    EXPECT_FALSE(ours(key_from("0700000000000000000000000000000000000000000000000000000000000080"),
                      msg, sig));
}

// Random valid signatures from libsodium, and mutations of them: the two
// verifiers agree except on the deliberate acceptances listed at the top.
TEST_F(Ed25519, AgreesWithLibsodium) {
    std::mt19937_64 rng(25519);
    int accepted = 0, rejected = 0, lenient = 0;
    auto check = [&](const Key& pk, const Bytes& msg, const Sig& sig, const char* what) {
        bool a = ours(pk, msg, sig);
        bool b = sodium(pk, msg, sig);
        (a ? accepted : rejected)++;
        if (a == b) return;
        ++lenient;
        EXPECT_TRUE(a) << what << ": libsodium accepts what we refuse";
        EXPECT_NE(accepted_on_purpose(pk, sig), "") << what;
    };
    for (int round = 0; round < 40; ++round) {
        Key seed, pk;
        for (auto& b : seed) b = static_cast<std::uint8_t>(rng());
        std::uint8_t sk[64];
        crypto_sign_seed_keypair(pk.data(), sk, seed.data());
        Bytes msg(rng() % 200);
        for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
        Sig sig;
        crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk);
        check(pk, msg, sig, "valid");
        EXPECT_TRUE(ours(pk, msg, sig));
        if (!msg.empty()) {
            Bytes m = msg;
            std::size_t bit = rng() % (m.size() * 8);
            m[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            check(pk, m, sig, "message bit");
        }
        for (int k = 0; k < 2; ++k) {
            Key bad = pk;
            std::size_t bit = rng() % 256;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            check(bad, msg, sig, "key bit");
        }
        for (int k = 0; k < 3; ++k) {
            Sig bad = sig;
            std::size_t bit = rng() % 512;
            bad[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            check(pk, msg, bad, "signature bit");
        }
        Sig high = sig;  // S + L
        add_multiple(high.data() + 32, kOrderL, 1);
        check(pk, msg, high, "S + L");
        // A key with a component of order 8: both verifiers are cofactorless,
        // so both accept exactly when h is a multiple of 8.
        Key a, mixed;
        crypto_core_ed25519_scalar_random(a.data());
        Key apk;
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(apk.data(), a.data()), 0);
        ASSERT_EQ(crypto_core_ed25519_add(mixed.data(), apk.data(), kSmallOrderY[3].data()), 0);
        Sig msig = sign_raw(a, mixed, msg);
        check(mixed, msg, msig, "mixed-order key");
    }
    EXPECT_GT(accepted, 40);
    EXPECT_GT(rejected, 200);
    EXPECT_GE(lenient, 40);  // the S + L cases
}

}  // namespace

// Under the neutral key [h]A vanishes whatever R is, so only the comparison
// of R with [S]B can refuse a changed R: every bit of R counts, the last
// byte (the top of y and the sign of x) included.
TEST_F(Ed25519, EveryBitOfRIsCompared) {
    const Key neutral = key_from("0100000000000000000000000000000000000000000000000000000000000000");
    const Bytes msg = {'r'};
    for (int round = 0; round < 4; ++round) {
        Key s_scalar;
        crypto_core_ed25519_scalar_random(s_scalar.data());
        Sig sig{};
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(sig.data(), s_scalar.data()), 0);
        std::copy(s_scalar.begin(), s_scalar.end(), sig.begin() + 32);
        ASSERT_TRUE(ours(neutral, msg, sig));
        for (int b = 0; b < 256; ++b) {
            Sig bad = sig;
            bad[static_cast<std::size_t>(b / 8)] ^= static_cast<std::uint8_t>(1u << (b % 8));
            EXPECT_FALSE(ours(neutral, msg, bad)) << "R bit " << b;
        }
    }
}

// The verifier against the first one of this library (kept in
// ed25519_reference.h): the same verdict on random and mutated signatures,
// keys with small-order components, unreduced S and unreduced y.
TEST_F(Ed25519, SameVerdictsAsTheReferenceVerifier) {
    auto reference = [](const Key& pk, const Bytes& msg, const Sig& sig) {
        return vesk::ed25519_reference::verify(pk.data(), msg.data(), msg.size(), sig.data());
    };
    std::mt19937_64 rng(2718);
    int checked = 0, accepted = 0;
    auto check = [&](const Key& pk, const Bytes& msg, const Sig& sig, const char* what) {
        const bool a = ours(pk, msg, sig);
        EXPECT_EQ(a, reference(pk, msg, sig)) << what;
        ++checked;
        accepted += a ? 1 : 0;
    };
    // Encodings of the small-order points, with the sign bit both ways.
    std::vector<Key> small;
    for (Key y : kSmallOrderY) {
        small.push_back(y);
        y[31] |= 0x80;
        small.push_back(y);
    }
    for (int round = 0; round < 80; ++round) {
        Key pk;
        std::uint8_t sk[64];
        crypto_sign_keypair(pk.data(), sk);
        Bytes msg(rng() % 200);
        for (auto& b : msg) b = static_cast<std::uint8_t>(rng());
        Sig sig;
        crypto_sign_detached(sig.data(), nullptr, msg.data(), msg.size(), sk);
        check(pk, msg, sig, "genuine");
        // Mutations of the signature, the key and the message.
        for (int m = 0; m < 6; ++m) {
            Sig bad = sig;
            bad[rng() % 64] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            check(pk, msg, bad, "signature bit");
            Key badk = pk;
            badk[rng() % 32] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
            check(badk, msg, sig, "key bit");
            Sig junk;
            for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
            check(pk, msg, junk, "random signature");
        }
        // S + kL.
        for (int k = 1; k < 16; ++k) {
            Sig big = sig;
            if (!add_multiple(big.data() + 32, kOrderL, k)) break;
            check(pk, msg, big, "S + kL");
        }
        // A plus a small-order point: the key a signer would not publish.
        for (const Key& t : small) {
            Key mixed;
            if (crypto_core_ed25519_add(mixed.data(), pk.data(), t.data()) == 0)
                check(mixed, msg, sig, "key + small-order point");
            check(t, msg, sig, "small-order key");
        }
        // y in p..2^255-1 (the values 0..18 mod p), sign bit both ways, and R
        // of small order.
        Key yp = kP;
        add_multiple(yp.data(), Key{static_cast<std::uint8_t>(rng() % 19)}, 1);
        check(yp, msg, sig, "y >= p");
        yp[31] |= 0x80;
        check(yp, msg, sig, "y >= p, sign");
        Sig rsmall = sig;
        const Key& t = small[rng() % small.size()];
        std::copy(t.begin(), t.end(), rsmall.begin());
        check(pk, msg, rsmall, "small-order R");
    }
    // Signatures that the lenient rules accept: R = [S]B under the neutral
    // key, with S unreduced as well.
    for (int round = 0; round < 40; ++round) {
        Key s_scalar;
        crypto_core_ed25519_scalar_random(s_scalar.data());
        Sig any{};
        ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(any.data(), s_scalar.data()), 0);
        std::copy(s_scalar.begin(), s_scalar.end(), any.begin() + 32);
        for (const Key& t : small) check(t, Bytes{1, 2, 3}, any, "neutral-type key");
        add_multiple(any.data() + 32, kOrderL, 1 + static_cast<int>(rng() % 10));
        check(key_from("0100000000000000000000000000000000000000000000000000000000000000"),
              Bytes{}, any, "neutral key, S + kL");
    }
    EXPECT_GT(checked, 3000);
    EXPECT_GT(accepted, 150);
}
