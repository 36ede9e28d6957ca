// Ed25519 verification: GF(2^255 - 19) as five 51-bit limbs with 128-bit
// products, points in extended twisted Edwards coordinates, and [S]B - [h]A
// as one interleaved (Straus) pass over width-w NAF digits, with a table of
// odd multiples of the base point built once. Verification handles nothing
// secret, so the work depends on the inputs.
//
// The verdict is the one of the compact reference code for opening a signed
// message: the key's y is taken as given (the 255 bits, whatever their
// value, reduced modulo p by the arithmetic), S as the plain 256-bit integer,
// h = SHA-512(R || A || M) reduced modulo L, and the canonical encoding of
// [S]B + [h](-A) is compared with R byte for byte.
#include "ed25519.h"

#include <sodium.h>

#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace vesk::ed25519 {

namespace {

using u8 = std::uint8_t;
using u64 = std::uint64_t;
using u128 = unsigned __int128;

constexpr u64 kMask = (u64{1} << 51) - 1;

// A field element: value = sum v[i] 2^(51 i); limbs stay below 2^54 between
// operations (products take inputs below 2^54 and give limbs below 2^52).
struct Fe {
    u64 v[5];
};

// One carry pass: limbs below 2^51 + 2^13, the top carry folded in times 19.
inline void carry(Fe& h) noexcept {
    u64 c;
    c = h.v[0] >> 51; h.v[0] &= kMask; h.v[1] += c;
    c = h.v[1] >> 51; h.v[1] &= kMask; h.v[2] += c;
    c = h.v[2] >> 51; h.v[2] &= kMask; h.v[3] += c;
    c = h.v[3] >> 51; h.v[3] &= kMask; h.v[4] += c;
    c = h.v[4] >> 51; h.v[4] &= kMask; h.v[0] += c * 19;
}

inline Fe add(const Fe& f, const Fe& g) noexcept {
    Fe h;
    for (int i = 0; i < 5; ++i) h.v[i] = f.v[i] + g.v[i];
    carry(h);
    return h;
}

// f - g + 4p, limb by limb (4p's limbs exceed any g limb below 2^53).
inline Fe sub(const Fe& f, const Fe& g) noexcept {
    constexpr u64 k0 = 4 * ((u64{1} << 51) - 19), k = 4 * ((u64{1} << 51) - 1);
    Fe h;
    h.v[0] = f.v[0] + k0 - g.v[0];
    for (int i = 1; i < 5; ++i) h.v[i] = f.v[i] + k - g.v[i];
    carry(h);
    return h;
}

inline Fe neg(const Fe& f) noexcept { return sub(Fe{{0, 0, 0, 0, 0}}, f); }

inline Fe reduce128(u128 r0, u128 r1, u128 r2, u128 r3, u128 r4) noexcept {
    Fe h;
    r1 += static_cast<u64>(r0 >> 51);
    h.v[0] = static_cast<u64>(r0) & kMask;
    r2 += static_cast<u64>(r1 >> 51);
    h.v[1] = static_cast<u64>(r1) & kMask;
    r3 += static_cast<u64>(r2 >> 51);
    h.v[2] = static_cast<u64>(r2) & kMask;
    r4 += static_cast<u64>(r3 >> 51);
    h.v[3] = static_cast<u64>(r3) & kMask;
    const u64 c = static_cast<u64>(r4 >> 51);
    h.v[4] = static_cast<u64>(r4) & kMask;
    h.v[0] += c * 19;
    h.v[1] += h.v[0] >> 51;
    h.v[0] &= kMask;
    return h;
}

inline Fe mul(const Fe& f, const Fe& g) noexcept {
    const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const u64 g0 = g.v[0], g1 = g.v[1], g2 = g.v[2], g3 = g.v[3], g4 = g.v[4];
    const u64 g1_19 = 19 * g1, g2_19 = 19 * g2, g3_19 = 19 * g3, g4_19 = 19 * g4;
    const u128 r0 = (u128)f0 * g0 + (u128)f1 * g4_19 + (u128)f2 * g3_19 + (u128)f3 * g2_19 +
                    (u128)f4 * g1_19;
    const u128 r1 = (u128)f0 * g1 + (u128)f1 * g0 + (u128)f2 * g4_19 + (u128)f3 * g3_19 +
                    (u128)f4 * g2_19;
    const u128 r2 = (u128)f0 * g2 + (u128)f1 * g1 + (u128)f2 * g0 + (u128)f3 * g4_19 +
                    (u128)f4 * g3_19;
    const u128 r3 = (u128)f0 * g3 + (u128)f1 * g2 + (u128)f2 * g1 + (u128)f3 * g0 +
                    (u128)f4 * g4_19;
    const u128 r4 = (u128)f0 * g4 + (u128)f1 * g3 + (u128)f2 * g2 + (u128)f3 * g1 + (u128)f4 * g0;
    return reduce128(r0, r1, r2, r3, r4);
}

inline Fe sq(const Fe& f) noexcept {
    const u64 f0 = f.v[0], f1 = f.v[1], f2 = f.v[2], f3 = f.v[3], f4 = f.v[4];
    const u64 f0_2 = 2 * f0, f1_2 = 2 * f1;
    const u64 f3_19 = 19 * f3, f4_19 = 19 * f4;
    const u128 r0 = (u128)f0 * f0 + (u128)(2 * f1) * f4_19 + (u128)(2 * f2) * f3_19;
    const u128 r1 = (u128)f0_2 * f1 + (u128)(2 * f2) * f4_19 + (u128)f3 * f3_19;
    const u128 r2 = (u128)f0_2 * f2 + (u128)f1 * f1 + (u128)(2 * f3) * f4_19;
    const u128 r3 = (u128)f0_2 * f3 + (u128)f1_2 * f2 + (u128)f4 * f4_19;
    const u128 r4 = (u128)f0_2 * f4 + (u128)f1_2 * f3 + (u128)f2 * f2;
    return reduce128(r0, r1, r2, r3, r4);
}

inline Fe sqn(Fe f, int n) noexcept {
    for (int i = 0; i < n; ++i) f = sq(f);
    return f;
}

inline u64 load64(const u8* p) noexcept {
    u64 v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

// The low 255 bits of 32 little-endian bytes (the top bit is dropped).
Fe from_bytes(const u8 s[32]) noexcept {
    Fe h;
    h.v[0] = load64(s) & kMask;
    h.v[1] = (load64(s + 6) >> 3) & kMask;
    h.v[2] = (load64(s + 12) >> 6) & kMask;
    h.v[3] = (load64(s + 19) >> 1) & kMask;
    h.v[4] = (load64(s + 24) >> 12) & kMask;
    return h;
}

// The canonical 32 bytes (the value reduced below p).
void to_bytes(u8 s[32], const Fe& f) noexcept {
    Fe h = f;
    carry(h);
    carry(h);
    // Now h < 2^255 + 2^13 in limbs below 2^51 save limb 0; one more pass
    // makes every limb 51 bits and the value below 2^255 + 19.
    carry(h);
    // q = 1 exactly when h >= p.
    u64 q = (h.v[0] + 19) >> 51;
    q = (h.v[1] + q) >> 51;
    q = (h.v[2] + q) >> 51;
    q = (h.v[3] + q) >> 51;
    q = (h.v[4] + q) >> 51;
    h.v[0] += 19 * q;
    h.v[1] += h.v[0] >> 51;
    h.v[0] &= kMask;
    h.v[2] += h.v[1] >> 51;
    h.v[1] &= kMask;
    h.v[3] += h.v[2] >> 51;
    h.v[2] &= kMask;
    h.v[4] += h.v[3] >> 51;
    h.v[3] &= kMask;
    h.v[4] &= kMask;  // drops 2^255, which is what subtracting p leaves after adding 19
    const u64 w0 = h.v[0] | (h.v[1] << 51);
    const u64 w1 = (h.v[1] >> 13) | (h.v[2] << 38);
    const u64 w2 = (h.v[2] >> 26) | (h.v[3] << 25);
    const u64 w3 = (h.v[3] >> 39) | (h.v[4] << 12);
    const u64 w[4] = {w0, w1, w2, w3};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 8; ++b) s[i * 8 + b] = static_cast<u8>(w[i] >> (8 * b));
}

bool fe_equal(const Fe& a, const Fe& b) noexcept {
    u8 c[32], d[32];
    to_bytes(c, a);
    to_bytes(d, b);
    return std::memcmp(c, d, 32) == 0;
}

int parity(const Fe& a) noexcept {
    u8 d[32];
    to_bytes(d, a);
    return d[0] & 1;
}

// z^(2^252 - 3) = z^((p - 5) / 8).
Fe pow22523(const Fe& z) noexcept {
    Fe t0 = sq(z);                       // 2
    Fe t1 = mul(z, sqn(t0, 2));          // 9
    t0 = mul(t0, t1);                    // 11
    t0 = mul(t1, sq(t0));                // 31 = 2^5 - 1
    t1 = mul(sqn(t0, 5), t0);            // 2^10 - 1
    Fe t2 = mul(sqn(t1, 10), t1);        // 2^20 - 1
    t2 = mul(sqn(t2, 20), t2);           // 2^40 - 1
    t1 = mul(sqn(t2, 10), t1);           // 2^50 - 1
    t2 = mul(sqn(t1, 50), t1);           // 2^100 - 1
    t2 = mul(sqn(t2, 100), t2);          // 2^200 - 1
    t1 = mul(sqn(t2, 50), t1);           // 2^250 - 1
    return mul(sqn(t1, 2), z);           // 2^252 - 3
}

// z^(p - 2) = z^(2^255 - 21).
Fe invert(const Fe& z) noexcept {
    Fe t0 = sq(z);                       // 2
    Fe t1 = mul(z, sqn(t0, 2));          // 9
    t0 = mul(t0, t1);                    // 11
    t1 = mul(t1, sq(t0));                // 31
    Fe t2 = mul(sqn(t1, 5), t1);         // 2^10 - 1
    Fe t3 = mul(sqn(t2, 10), t2);        // 2^20 - 1
    t3 = mul(sqn(t3, 20), t3);           // 2^40 - 1
    t2 = mul(sqn(t3, 10), t2);           // 2^50 - 1
    t3 = mul(sqn(t2, 50), t2);           // 2^100 - 1
    t3 = mul(sqn(t3, 100), t3);          // 2^200 - 1
    t2 = mul(sqn(t3, 50), t2);           // 2^250 - 1
    return mul(sqn(t2, 5), t0);          // 2^255 - 32 + 11
}

// Constants from their sixteen 16-bit limbs (little-endian).
Fe from_limbs16(const std::uint16_t l[16]) noexcept {
    u8 b[32];
    for (int i = 0; i < 16; ++i) {
        b[2 * i] = static_cast<u8>(l[i] & 0xff);
        b[2 * i + 1] = static_cast<u8>(l[i] >> 8);
    }
    return from_bytes(b);
}

constexpr std::uint16_t kD16[16] = {0x78a3, 0x1359, 0x4dca, 0x75eb, 0xd8ab, 0x4141, 0x0a4d, 0x0070,
                                    0xe898, 0x7779, 0x4079, 0x8cc7, 0xfe73, 0x2b6f, 0x6cee, 0x5203};
constexpr std::uint16_t kSqrtM116[16] = {0xa0b0, 0x4a0e, 0x1b27, 0xc4ee, 0xe478, 0xad2f,
                                         0x1806, 0x2f43, 0xd7a7, 0x3dfb, 0x0099, 0x2b4d,
                                         0xdf0b, 0x4fc1, 0x2480, 0x2b83};
constexpr std::uint16_t kBaseX16[16] = {0xd51a, 0x8f25, 0x2d60, 0xc956, 0xa7b2, 0x9525,
                                        0xc760, 0x692c, 0xdc5c, 0xfdd6, 0xe231, 0xc0a4,
                                        0x53fe, 0xcd6e, 0x36d3, 0x2169};
constexpr std::uint16_t kBaseY16[16] = {0x6658, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666,
                                        0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666,
                                        0x6666, 0x6666, 0x6666, 0x6666};

struct Consts {
    Fe d, d2, sqrtm1, one;
};
const Consts& consts() noexcept {
    static const Consts c = [] {
        Consts k;
        k.d = from_limbs16(kD16);
        k.d2 = add(k.d, k.d);
        k.sqrtm1 = from_limbs16(kSqrtM116);
        k.one = Fe{{1, 0, 0, 0, 0}};
        return k;
    }();
    return c;
}

// Extended coordinates: x = X/Z, y = Y/Z, x y = T/Z.
struct Point {
    Fe X, Y, Z, T;
};
// A point prepared for addition: Y + X, Y - X, Z, 2 d T.
struct Cached {
    Fe ypx, ymx, z, t2d;
};

Cached cached(const Point& p) noexcept {
    return Cached{add(p.Y, p.X), sub(p.Y, p.X), p.Z, mul(p.T, consts().d2)};
}

// p + q (sign +1) or p - q (sign -1); complete for a = -1 and d not square.
Point add_cached(const Point& p, const Cached& q, bool minus) noexcept {
    const Fe a = mul(sub(p.Y, p.X), minus ? q.ypx : q.ymx);
    const Fe b = mul(add(p.Y, p.X), minus ? q.ymx : q.ypx);
    const Fe c = mul(p.T, q.t2d);
    const Fe zz = mul(p.Z, q.z);
    const Fe d = add(zz, zz);
    const Fe e = sub(b, a);
    const Fe h = add(b, a);
    const Fe f = minus ? add(d, c) : sub(d, c);
    const Fe g = minus ? sub(d, c) : add(d, c);
    return Point{mul(e, f), mul(g, h), mul(f, g), mul(e, h)};
}

// 2p; T only when `with_t` (the next step is an addition).
Point dbl(const Point& p, bool with_t) noexcept {
    const Fe a = sq(p.X);
    const Fe b = sq(p.Y);
    const Fe zz = sq(p.Z);
    const Fe c = add(zz, zz);
    const Fe e = sub(sub(sq(add(p.X, p.Y)), a), b);  // 2 X Y
    const Fe g = sub(b, a);
    const Fe f = sub(g, c);
    const Fe h = neg(add(a, b));
    Point r{mul(e, f), mul(g, h), mul(f, g), {}};
    if (with_t) r.T = mul(e, h);
    return r;
}

// Width-w NAF digits of the 256-bit little-endian scalar s: 257 digits,
// each 0 or odd with |digit| < 2^(w-1), and sum digit[i] 2^i = s.
void wnaf(signed char out[258], const u8 s[32], int w) noexcept {
    u64 k[5] = {load64(s), load64(s + 8), load64(s + 16), load64(s + 24), 0};
    const u64 window = u64{1} << w, half = window >> 1;
    for (int i = 0; i < 258; ++i) {
        int d = 0;
        if (k[0] & 1) {
            const u64 low = k[0] & (window - 1);
            if (low >= half) {
                // d = low - 2^w (negative): k += 2^w - low.
                d = static_cast<int>(low) - static_cast<int>(window);
                u64 addv = window - low;
                for (int j = 0; j < 5 && addv != 0; ++j) {
                    const u64 before = k[j];
                    k[j] += addv;
                    addv = k[j] < before ? 1 : 0;
                }
            } else {
                d = static_cast<int>(low);
                k[0] -= low;
            }
        }
        out[i] = static_cast<signed char>(d);
        // k >>= 1
        for (int j = 0; j < 4; ++j) k[j] = (k[j] >> 1) | (k[j + 1] << 63);
        k[4] >>= 1;
    }
}

constexpr int kBaseW = 8;   // 64 odd multiples of B
constexpr int kPointW = 5;  // 8 odd multiples of -A

// B, 3B, 5B, ..., 127B, built once.
const Cached* base_table() noexcept {
    static const struct Table {
        Cached t[1 << (kBaseW - 2)];
        Table() noexcept {
            const Consts& k = consts();
            Point b{from_limbs16(kBaseX16), from_limbs16(kBaseY16), k.one, {}};
            b.T = mul(b.X, b.Y);
            const Cached b2 = cached(dbl(b, true));
            Point p = b;
            for (auto& e : t) {
                e = cached(p);
                p = add_cached(p, b2, false);
            }
        }
    } table;
    return table.t;
}

// Decodes the key as the negated point -A; false when it is not on the curve.
bool decode_neg(Point& r, const u8 pk[32]) noexcept {
    const Consts& k = consts();
    r.Y = from_bytes(pk);
    r.Z = k.one;
    const Fe y2 = sq(r.Y);
    const Fe u = sub(y2, k.one);        // y^2 - 1
    const Fe v = add(mul(y2, k.d), k.one);  // d y^2 + 1
    const Fe v3 = mul(sq(v), v);
    const Fe v7 = mul(sq(v3), v);
    Fe x = mul(mul(u, v3), pow22523(mul(u, v7)));  // u v^3 (u v^7)^((p-5)/8)
    if (!fe_equal(mul(sq(x), v), u)) x = mul(x, k.sqrtm1);
    if (!fe_equal(mul(sq(x), v), u)) return false;
    if (parity(x) == (pk[31] >> 7)) x = neg(x);
    r.X = x;
    r.T = mul(r.X, r.Y);
    return true;
}

// The 64 digits of x (base 256, signed) reduced modulo L into r.
constexpr std::int64_t kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                 0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                 0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
void reduce_l(u8 r[32], const u8 digest[64]) noexcept {
    std::int64_t x[64];
    for (int i = 0; i < 64; ++i) x[i] = digest[i];
    for (int i = 63; i >= 32; --i) {
        std::int64_t c = 0;
        int j = i - 32;
        for (; j < i - 12; ++j) {
            x[j] += c - 16 * x[i] * kL[j - (i - 32)];
            c = (x[j] + 128) >> 8;
            x[j] -= c * 256;
        }
        x[j] += c;
        x[i] = 0;
    }
    std::int64_t c = 0;
    for (int j = 0; j < 32; ++j) {
        x[j] += c - (x[31] >> 4) * kL[j];
        c = x[j] >> 8;
        x[j] &= 255;
    }
    for (int j = 0; j < 32; ++j) x[j] -= c * kL[j];
    for (int i = 0; i < 32; ++i) {
        x[i + 1] += x[i] >> 8;
        r[i] = static_cast<u8>(x[i] & 255);
    }
}

}  // namespace

Digest sha512(const std::uint8_t* data, std::size_t len) {
    Digest out{};
    crypto_hash_sha512(out.data(), data, static_cast<unsigned long long>(len));
    return out;
}

bool verify(const std::uint8_t pk[32], const std::uint8_t* msg, std::size_t msg_len,
            const std::uint8_t sig[64]) {
    if (msg_len > std::numeric_limits<std::size_t>::max() / 2 - 64) throw std::bad_alloc();
    Point a;
    if (!decode_neg(a, pk)) return false;

    // h over R || A || M: the key bytes as given, not re-encoded.
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, sig, 32);
    crypto_hash_sha512_update(&st, pk, 32);
    if (msg_len != 0) crypto_hash_sha512_update(&st, msg, static_cast<unsigned long long>(msg_len));
    u8 h[64], hr[32];
    crypto_hash_sha512_final(&st, h);
    reduce_l(hr, h);

    // Odd multiples of -A: -A, -3A, ..., -15A.
    Cached at[1 << (kPointW - 2)];
    at[0] = cached(a);
    const Cached a2 = cached(dbl(a, true));
    Point p = a;
    for (int i = 1; i < (1 << (kPointW - 2)); ++i) {
        p = add_cached(p, a2, false);
        at[i] = cached(p);
    }
    const Cached* bt = base_table();

    signed char ns[258], nh[258];
    wnaf(ns, sig + 32, kBaseW);  // S as given: not reduced, not range-checked
    wnaf(nh, hr, kPointW);
    int top = 257;
    while (top >= 0 && ns[top] == 0 && nh[top] == 0) --top;

    const Consts& k = consts();
    Point r{{{0, 0, 0, 0, 0}}, k.one, k.one, {{0, 0, 0, 0, 0}}};
    for (int i = top; i >= 0; --i) {
        const bool adds = ns[i] != 0 || nh[i] != 0;
        if (i != top) r = dbl(r, adds);
        if (ns[i] > 0) r = add_cached(r, bt[ns[i] / 2], false);
        else if (ns[i] < 0) r = add_cached(r, bt[-ns[i] / 2], true);
        if (nh[i] > 0) r = add_cached(r, at[nh[i] / 2], false);
        else if (nh[i] < 0) r = add_cached(r, at[-nh[i] / 2], true);
    }

    const Fe zi = invert(r.Z);
    u8 t[32];
    to_bytes(t, mul(r.Y, zi));
    t[31] ^= static_cast<u8>(parity(mul(r.X, zi)) << 7);
    return std::memcmp(sig, t, 32) == 0;
}

}  // namespace vesk::ed25519
