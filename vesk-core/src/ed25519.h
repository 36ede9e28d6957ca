// Ed25519 signature verification (RFC 8032, pure Ed25519 with SHA-512, no
// context, no prehash). Verification only: the system never signs and holds
// no key; keys and signatures come with each passport.
//
// The verdict is the one of the classic compact reference code for opening a
// signed message, including its lenient corners: S is not tested against the
// group order, a key's y is not tested against p, small-order keys and R
// values are not refused. Signers made with any RFC 8032 implementation
// verify here; see ed25519_test.cpp for the inputs where stricter verifiers
// disagree.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace vesk::ed25519 {

using Digest = std::array<std::uint8_t, 64>;

// SHA-512 of `len` bytes (libsodium's crypto_hash_sha512).
Digest sha512(const std::uint8_t* data, std::size_t len);

// True when `sig` (R then S, 64 bytes) signs `msg` under the 32-byte key `pk`.
// Never fails otherwise: a key that is not a curve point gives false.
// Throws std::bad_alloc only when the message copy cannot be made.
bool verify(const std::uint8_t pk[32], const std::uint8_t* msg, std::size_t msg_len,
            const std::uint8_t sig[64]);

}  // namespace vesk::ed25519
