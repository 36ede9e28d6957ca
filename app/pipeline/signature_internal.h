// Pieces of the signature code that tests and benchmarks reach directly.
#pragma once

#include "signature_assets.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace SignatureDetail {

// The logo's output coverage: the cropped ink map (cw x ch) resampled
// bilinearly to outW x outH with pixel centres aligned, then levelled
// (below 0.02 none, from 0.98 full).
std::vector<uint8_t> logoCoverage(std::span<const uint8_t> crop, int cw, int ch, int outW, int outH);

// The import's output size for a crop of cw x ch: a wordmark 1450 wide, a
// mark 600 high, the longer side at most kMaxLogoSide, aspect kept.
inline constexpr int kMaxLogoSide = 8192;
void logoOutputSize(bool wordmark, int cw, int ch, int& outW, int& outH);

// The folder parent/name, created with mode 0700 when missing; absent when
// it exists but is not a directory of this user that only this user can
// reach (a link, another owner, or group or other permissions).
std::optional<QString> privateFolder(const QString& parent, const QString& name);

// False for a user entry that must never be joined to a folder: an id with a
// path separator or "..", or a file that is absolute or has a ".." component.
bool isSafeUserEntry(const SignatureAsset& asset);

// Maximum over the window [i - t, i + t] (clipped to 0..n-1) of `n` values
// `stride` apart, written to `out` at the same positions (van Herk /
// Gil-Werman: three comparisons per value whatever t is). `scratch` is
// resized as needed.
void runningMax(const uint8_t* in, uint8_t* out, int n, int stride, int t, std::vector<uint8_t>& scratch);

// The vertical counterpart over a width x height plane: each output pixel is
// the maximum of its column over rows [y - t, y + t] (clipped), computed a
// row at a time.
void runningMaxRows(const uint8_t* in, uint8_t* out, int width, int height, int t);

}  // namespace SignatureDetail
