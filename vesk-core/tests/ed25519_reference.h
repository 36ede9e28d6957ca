// The first verifier of this library, kept as the reference for the
// differential tests of the current one: GF(2^255 - 19) as sixteen 16-bit
// limbs, a 256-step double-and-add ladder, every step in the shape of the
// compact public-domain reference code. Header-only, tests only.
#pragma once

#include <sodium.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace vesk::ed25519_reference {

namespace {

using i64 = std::int64_t;
using u8 = std::uint8_t;

struct Fe {
    i64 v[16];
};
struct Point {
    Fe x, y, z, t;
};

constexpr Fe kZero{};
constexpr Fe kOne{{1}};
constexpr Fe kD{{0x78a3, 0x1359, 0x4dca, 0x75eb, 0xd8ab, 0x4141, 0x0a4d, 0x0070, 0xe898, 0x7779,
                 0x4079, 0x8cc7, 0xfe73, 0x2b6f, 0x6cee, 0x5203}};
constexpr Fe kD2{{0xf159, 0x26b2, 0x9b94, 0xebd6, 0xb156, 0x8283, 0x149a, 0x00e0, 0xd130,
                  0xeef3, 0x80f2, 0x198e, 0xfce7, 0x56df, 0xd9dc, 0x2406}};
constexpr Fe kBaseX{{0xd51a, 0x8f25, 0x2d60, 0xc956, 0xa7b2, 0x9525, 0xc760, 0x692c, 0xdc5c,
                     0xfdd6, 0xe231, 0xc0a4, 0x53fe, 0xcd6e, 0x36d3, 0x2169}};
constexpr Fe kBaseY{{0x6658, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666,
                     0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666, 0x6666}};
constexpr Fe kSqrtM1{{0xa0b0, 0x4a0e, 0x1b27, 0xc4ee, 0xe478, 0xad2f, 0x1806, 0x2f43, 0xd7a7,
                      0x3dfb, 0x0099, 0x2b4d, 0xdf0b, 0x4fc1, 0x2480, 0x2b83}};
// The group order L, little-endian base-256 digits.
constexpr i64 kL[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                        0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};

// One carry pass: every limb into 0..2^16, the top carry folded into limb 0
// times 38 (2^256 = 38 mod p).
void carry(Fe& o) noexcept {
    for (int i = 0; i < 16; ++i) {
        o.v[i] += i64{1} << 16;
        i64 c = o.v[i] >> 16;
        o.v[i] -= c * (i64{1} << 16);
        if (i < 15)
            o.v[i + 1] += c - 1;
        else
            o.v[0] += 38 * (c - 1);
    }
}

// Swaps p and q when b is 1, by masks.
void sel25519(Fe& p, Fe& q, i64 b) noexcept {
    i64 mask = ~(b - 1);
    for (int i = 0; i < 16; ++i) {
        i64 t = mask & (p.v[i] ^ q.v[i]);
        p.v[i] ^= t;
        q.v[i] ^= t;
    }
}

void add_fe(Fe& o, const Fe& a, const Fe& b) noexcept {
    for (int i = 0; i < 16; ++i) o.v[i] = a.v[i] + b.v[i];
}
void sub_fe(Fe& o, const Fe& a, const Fe& b) noexcept {
    for (int i = 0; i < 16; ++i) o.v[i] = a.v[i] - b.v[i];
}

// Product with reduction: schoolbook into 31 limbs, fold the top 15 by 38,
// two carry passes.
void mulf(Fe& o, const Fe& a, const Fe& b) noexcept {
    i64 t[31] = {};
    for (int i = 0; i < 16; ++i)
        for (int j = 0; j < 16; ++j) t[i + j] += a.v[i] * b.v[j];
    for (int i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
    for (int i = 0; i < 16; ++i) o.v[i] = t[i];
    carry(o);
    carry(o);
}

void sq(Fe& o, const Fe& a) noexcept { mulf(o, a, a); }

// Canonical 32 bytes: three carry passes, then subtract p twice when that
// does not go negative.
void pack25519(u8 out[32], const Fe& n) noexcept {
    Fe t = n, m{};
    carry(t);
    carry(t);
    carry(t);
    for (int j = 0; j < 2; ++j) {
        m.v[0] = t.v[0] - 0xffed;
        for (int i = 1; i < 15; ++i) {
            m.v[i] = t.v[i] - 0xffff - ((m.v[i - 1] >> 16) & 1);
            m.v[i - 1] &= 0xffff;
        }
        m.v[15] = t.v[15] - 0x7fff - ((m.v[14] >> 16) & 1);
        i64 borrow = (m.v[15] >> 16) & 1;
        m.v[14] &= 0xffff;
        sel25519(t, m, 1 - borrow);
    }
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = static_cast<u8>(t.v[i] & 0xff);
        out[2 * i + 1] = static_cast<u8>((t.v[i] >> 8) & 0xff);
    }
}

bool fe_equal(const Fe& a, const Fe& b) noexcept {
    u8 c[32], d[32];
    pack25519(c, a);
    pack25519(d, b);
    return std::memcmp(c, d, 32) == 0;
}

int parity(const Fe& a) noexcept {
    u8 d[32];
    pack25519(d, a);
    return d[0] & 1;
}

void unpack25519(Fe& o, const u8 n[32]) noexcept {
    for (int i = 0; i < 16; ++i) o.v[i] = n[2 * i] + (static_cast<i64>(n[2 * i + 1]) << 8);
    o.v[15] &= 0x7fff;
}

// z^(p-2): square at every step from bit 253 down, multiply except at bits 4 and 2.
void inv25519(Fe& o, const Fe& z) noexcept {
    Fe c = z;
    for (int a = 253; a >= 0; --a) {
        sq(c, c);
        if (a != 2 && a != 4) mulf(c, c, z);
    }
    o = c;
}

// z^((p-5)/8): square at every step from bit 250 down, multiply except at bit 1.
void pow2523(Fe& o, const Fe& z) noexcept {
    Fe c = z;
    for (int a = 250; a >= 0; --a) {
        sq(c, c);
        if (a != 1) mulf(c, c, z);
    }
    o = c;
}

// Unified addition in extended coordinates; also doubles (p may alias q).
void add(Point& p, const Point& q) noexcept {
    Fe a, b, c, d, t, e, f, g, h;
    sub_fe(a, p.y, p.x);
    sub_fe(t, q.y, q.x);
    mulf(a, a, t);
    add_fe(b, p.x, p.y);
    add_fe(t, q.x, q.y);
    mulf(b, b, t);
    mulf(c, p.t, q.t);
    mulf(c, c, kD2);
    mulf(d, p.z, q.z);
    add_fe(d, d, d);
    sub_fe(e, b, a);
    sub_fe(f, d, c);
    add_fe(g, d, c);
    add_fe(h, b, a);
    mulf(p.x, e, f);
    mulf(p.y, h, g);
    mulf(p.z, g, f);
    mulf(p.t, e, h);
}

void cswap(Point& p, Point& q, i64 b) noexcept {
    sel25519(p.x, q.x, b);
    sel25519(p.y, q.y, b);
    sel25519(p.z, q.z, b);
    sel25519(p.t, q.t, b);
}

// p = [s]q over all 256 bits of s; q is consumed.
void scalarmult(Point& p, Point& q, const u8 s[32]) noexcept {
    p = Point{kZero, kOne, kOne, kZero};
    for (int i = 255; i >= 0; --i) {
        i64 b = (s[i / 8] >> (i & 7)) & 1;
        cswap(p, q, b);
        add(q, p);
        add(p, p);
        cswap(p, q, b);
    }
}

void pack(u8 r[32], const Point& p) noexcept {
    Fe tx, ty, zi;
    inv25519(zi, p.z);
    mulf(tx, p.x, zi);
    mulf(ty, p.y, zi);
    pack25519(r, ty);
    r[31] ^= static_cast<u8>(parity(tx) << 7);
}

// The 64 digits of x (base 256, signed) reduced modulo L into r.
void mod_l(u8 r[32], i64 x[64]) noexcept {
    for (int i = 63; i >= 32; --i) {
        i64 c = 0;
        int j = i - 32;
        for (; j < i - 12; ++j) {
            x[j] += c - 16 * x[i] * kL[j - (i - 32)];
            c = (x[j] + 128) >> 8;
            x[j] -= c * 256;
        }
        x[j] += c;
        x[i] = 0;
    }
    i64 c = 0;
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

void reduce(u8 r[32], const u8 digest[64]) noexcept {
    i64 x[64];
    for (int i = 0; i < 64; ++i) x[i] = digest[i];
    mod_l(r, x);
}

// Decodes the key as the negated point -A; false when it is not on the curve.
bool unpack_neg(Point& r, const u8 pk[32]) noexcept {
    Fe t, chk, num, den, den2, den4, den6;
    r.z = kOne;
    unpack25519(r.y, pk);
    sq(num, r.y);
    mulf(den, num, kD);
    sub_fe(num, num, r.z);  // u = y^2 - 1
    add_fe(den, r.z, den);  // v = d y^2 + 1

    sq(den2, den);
    sq(den4, den2);
    mulf(den6, den4, den2);
    mulf(t, den6, num);
    mulf(t, t, den);  // u v^7

    pow2523(t, t);
    mulf(t, t, num);
    mulf(t, t, den);
    mulf(t, t, den);
    mulf(r.x, t, den);  // u v^3 (u v^7)^((p-5)/8)

    sq(chk, r.x);
    mulf(chk, chk, den);
    if (!fe_equal(chk, num)) mulf(r.x, r.x, kSqrtM1);

    sq(chk, r.x);
    mulf(chk, chk, den);
    if (!fe_equal(chk, num)) return false;

    if (parity(r.x) == (pk[31] >> 7)) sub_fe(r.x, kZero, r.x);
    mulf(r.t, r.x, r.y);
    return true;
}

}  // namespace

inline bool verify(const std::uint8_t pk[32], const std::uint8_t* msg, std::size_t msg_len,
            const std::uint8_t sig[64]) {
    Point q;
    if (!unpack_neg(q, pk)) return false;

    // R || A || M: the key bytes as given, not re-encoded.
    std::vector<u8> hashed(msg_len + 64);
    std::memcpy(hashed.data(), sig, 32);
    std::memcpy(hashed.data() + 32, pk, 32);
    if (msg_len != 0) std::memcpy(hashed.data() + 64, msg, msg_len);
    u8 h[64];
    crypto_hash_sha512(h, hashed.data(), hashed.size());
    u8 hr[32];
    reduce(hr, h);

    Point p;
    scalarmult(p, q, hr);
    Point base{kBaseX, kBaseY, kOne, {}};
    mulf(base.t, kBaseX, kBaseY);
    Point sb;
    scalarmult(sb, base, sig + 32);  // S as given: not reduced, not range-checked
    add(p, sb);
    u8 t[32];
    pack(t, p);
    return std::memcmp(sig, t, 32) == 0;
}

}  // namespace vesk::ed25519_reference
