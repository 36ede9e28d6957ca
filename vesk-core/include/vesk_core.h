/*
 * libvesk_core: the VeskTolv image and colour engine.
 *
 * A plain C interface of 38 stateless, reentrant functions. The caller owns
 * every buffer; the library reads inputs during the call only and writes
 * results into caller-provided buffers. Text arguments are UTF-8 bytes plus a
 * byte length (not NUL-terminated). Functions that return text or PNG bytes
 * follow the two-call rule: call with (NULL, 0) to learn the length L, then
 * again with a buffer of at least L bytes; a smaller buffer is never written.
 *
 * Result codes: 0 success; -1 null pointer, size below 1, text that is not
 * UTF-8 or a malformed argument; -2 size overflow, mode out of range or
 * rejected effect parameters; positive codes are per function.
 */
#ifndef VESK_CORE_H
#define VESK_CORE_H

#include <stddef.h>
#include <stdint.h>

#if defined(VESK_CORE_BUILDING) && defined(__GNUC__)
#define VESK_API __attribute__((visibility("default")))
#else
#define VESK_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* One host bitmap for a render: id 0 is the signature mark, any other id is
 * the "id" of the image or text node that draws it. */
typedef struct VeskImage {
    uint32_t id;          /* 0 = signature mark, else a node id */
    uint32_t width;       /* bitmap width in pixels */
    uint32_t height;      /* bitmap height in pixels */
    const uint8_t *rgba8; /* width*height*4 bytes, sRGB, straight alpha, row-major */
} VeskImage;

/* One LUT for a render, matched by name against the nodes' "lut" values. */
typedef struct VeskLut {
    const char *id;   /* NUL-terminated UTF-8 name */
    const char *text; /* .cube or VLT text, not NUL-terminated */
    size_t len;       /* byte length of text */
} VeskLut;

/* ---- Document ------------------------------------------------------------ */

/* Renders a document to width*height*4 16-bit sRGB RGBA samples; 0, -1, -2, 1, 2 or 3. */
VESK_API int32_t vesk_render_document(const char *json, size_t json_len, uint32_t width,
                                      uint32_t height, const VeskImage *images,
                                      size_t image_count, const VeskLut *luts,
                                      size_t lut_count, uint16_t *out);

/* Checks that a document parses and validates: 0 valid, 1 invalid, -1 null or not UTF-8. */
VESK_API int32_t vesk_document_validate(const char *json, size_t len);

/* Rewrites a valid document as compact JSON (two-call length), -1 on failure. */
VESK_API int64_t vesk_document_normalize(const char *json, size_t len, char *dst,
                                         size_t dst_len);

/* Counts nodes, maximum depth, text nodes and smart nodes into out[4]; 0, 1 or -1. */
VESK_API int32_t vesk_document_stats(const char *json, size_t len, uint32_t *out);

/* ---- PNG ----------------------------------------------------------------- */

/* Encodes 16-bit RGBA as PNG (two-call length); -1, or -2 when width*height >= 2^62. */
VESK_API int64_t vesk_png16_encode(const uint16_t *rgba16, uint32_t width, uint32_t height,
                                   uint8_t *dst, size_t dst_len);

/* ---- Effects on packed RGB8 ------------------------------------------------ */

/* Darkens a packed RGB8 image away from a flash centre; 0, -1 or -2. */
VESK_API int32_t vesk_flash_falloff(uint8_t *rgb, size_t width, size_t height, double cx,
                                    double cy, double strength, double radius);

/* Draws letterbox bars of a given level and fraction into packed RGB8; 0, -1 or -2. */
VESK_API int32_t vesk_letterbox_compose(uint8_t *rgb, size_t width, size_t height,
                                        int32_t level, double fraction);

/* Mixes in a polar long-exposure smear around (cx, cy); 0, -1 or -2. */
VESK_API int32_t vesk_long_exposure_polar(uint8_t *rgb, size_t width, size_t height,
                                          int32_t samples, double cx, double cy, double mix);

/* ---- Accident effects ------------------------------------------------------ */

/* Crushes tones of packed RGB8 pixels; 0 or -1. */
VESK_API int32_t vesk_accident_crush(uint8_t *rgb, size_t pixel_count, double amount);

/* Adds colour fringing to packed RGB8; 0 or -1. */
VESK_API int32_t vesk_accident_fringe(uint8_t *rgb, int32_t width, int32_t height,
                                      double amount);

/* Adds halation around bright areas of packed RGB8; 0 or -1. */
VESK_API int32_t vesk_accident_halation(uint8_t *rgb, int32_t width, int32_t height,
                                        int32_t radius, double threshold, double strength);

/* Writes a camera-shake copy of src into dst (packed RGB8); 0 or -1. */
VESK_API int32_t vesk_accident_shake(const uint8_t *src, uint8_t *dst, int32_t width,
                                     int32_t height, uint64_t seed, double amount);

/* ---- Stack ----------------------------------------------------------------- */

/* Blends one RGB triple over another with a stack mode 0..6; 0, -1 or -2. */
VESK_API int32_t vesk_blend(uint32_t mode, const double *base, const double *top, double *out,
                            double opacity);

/* Blends a packed RGB8 layer into a base at (x, y); 0, 1, -1 or -2. */
VESK_API int32_t vesk_stack_blend_layer(uint8_t *base, int32_t base_w, int32_t base_h,
                                        const uint8_t *layer, int32_t layer_w, int32_t layer_h,
                                        int32_t x, int32_t y, double opacity, uint32_t mode);

/* Finds the shift of b against a within radius into out[2]; 0, 1 or -1. */
VESK_API int32_t vesk_stack_align(const uint8_t *a, const uint8_t *b, int32_t width,
                                  int32_t height, int32_t radius, int32_t *out);

/* ---- Frame ----------------------------------------------------------------- */

/* Computes a border frame's size into out[3]; 0 or -1. */
VESK_API int32_t vesk_frame_border(int32_t width, int32_t height, int32_t pct, int32_t px,
                                   int32_t use_px, int32_t *out);

/* Computes an aspect-ratio frame's size into out[2]; 0 or -1. */
VESK_API int32_t vesk_frame_ratio(int32_t width, int32_t height, int32_t ratio_w,
                                  int32_t ratio_h, int32_t *out);

/* Clamps a zoomed view's offsets into out[2]; 0 or -1. */
VESK_API int32_t vesk_frame_clamp(int32_t view_w, int32_t view_h, int32_t image_w,
                                  int32_t image_h, double *out, double zoom, double x, double y);

/* ---- Grain and signature ----------------------------------------------------- */

/* Samples the film grain offset of one pixel into out[3]; 0 or -1. */
VESK_API int32_t vesk_grain_sample(uint64_t seed, int32_t x, int32_t y, double *out,
                                   double amount, double size, double colour);

/* Computes a seal's rectangle into out[4]; 0, -1 or -2. */
VESK_API int32_t vesk_seal_rect(int32_t placement, int32_t size, double *out);

/* Places a signature mark on a canvas into out[4]; 0, -1 or -2. */
VESK_API int32_t vesk_signature_place(uint32_t placement, double *out, double canvas_w,
                                      double canvas_h, double mark_w, double mark_h,
                                      double margin, double offset_x, double offset_y,
                                      double scale);

/* ---- Version --------------------------------------------------------------- */

/* Returns the static library version text "0.1.0". */
VESK_API const char *vesk_version(void);

/* ---- Colour ---------------------------------------------------------------- */

/* Writes the 24 chart patches as sRGB triples into out[72]; 24, or -1. */
VESK_API int32_t vesk_colorchecker_24(double *out);

/* CIEDE2000 difference of two sRGB triples in 0..1; NaN for a null pointer. */
VESK_API double vesk_delta_e2000(const double *srgb_a, const double *srgb_b);

/* CIEDE2000 difference of two Lab triples; NaN for a null pointer. */
VESK_API double vesk_delta_e2000_lab(const double *lab_a, const double *lab_b);

/* CIE76 difference of two Lab triples; NaN for a null pointer. */
VESK_API double vesk_delta_e76_lab(const double *lab_a, const double *lab_b);

/* Rec. 709 luma of encoded RGB. */
VESK_API double vesk_luma(double r, double g, double b);

/* Relative luminance of sRGB-encoded RGB. */
VESK_API double vesk_luminance(double r, double g, double b);

/* ---- LUT tools ------------------------------------------------------------- */

/* Applies a LUT text to packed RGB8 pixels; 0, 1, 2 or -1; info may be NULL. */
VESK_API int32_t vesk_lut_apply(const char *lut, size_t lut_len, const uint8_t *src_rgb,
                                uint8_t *dst_rgb, size_t pixel_count, int32_t *info);

/* Samples a LUT text at count RGB points; 0, 1, 2 or -1. */
VESK_API int32_t vesk_lut_sample_points(const char *lut, size_t len, const double *points_rgb,
                                        size_t count, double *out_rgb);

/* Fits a size^3 cube to colour pairs and writes its .cube text (two-call length); -1. */
VESK_API int64_t vesk_lut_fit_cube(const double *inputs_rgb, const double *targets_rgb,
                                   size_t count, uint32_t size, char *dst, size_t dst_len,
                                   double smoothness, double prior);

/* Evaluates a cube against colour pairs into out[4]; 0, 1, 2 or -1. */
VESK_API int32_t vesk_lut_eval_fit(const char *cube, size_t len, const double *inputs_rgb,
                                   const double *targets_rgb, size_t count, double *out);

/* Reshapes a cube with master and per-channel curves (two-call length); -1. */
VESK_API int64_t vesk_lut_curve_cube(const char *cube, size_t len, const double *master_xy,
                                     size_t n_master, const double *red_xy, size_t n_red,
                                     const double *green_xy, size_t n_green,
                                     const double *blue_xy, size_t n_blue, char *dst,
                                     size_t dst_len);

/* Reshapes a cube with a 3x3 matrix (NULL = identity) and a gamma (two-call length); -1. */
VESK_API int64_t vesk_lut_matrix_cube(const char *cube, size_t len, const double *matrix,
                                      char *dst, size_t dst_len, double gamma);

/* ---- Look DNA -------------------------------------------------------------- */

/* Matches a cube against a look DNA library, JSON result (two-call length); -1. */
VESK_API int64_t vesk_dna_match_cube(const char *cube, size_t cube_len, const char *looks_json,
                                     size_t looks_len, int32_t top_k, char *dst,
                                     size_t dst_len);

/* ---- Passports ------------------------------------------------------------- */

/* Validates a colour passport: 0 valid, 1 invalid, 2 null/not UTF-8/not JSON; out may be NULL. */
VESK_API int32_t vesk_passport_validate(const char *json, size_t len, double *out);

/* Verifies a passport's signature: 0 verifies, 1 does not, 2 null/not UTF-8/not JSON. */
VESK_API int32_t vesk_passport_verify(const char *json, size_t len);

/* Writes a passport's canonical text (two-call length); -1. */
VESK_API int64_t vesk_passport_canonical(const char *json, size_t len, char *dst,
                                         size_t dst_len);

#ifdef __cplusplus
}
#endif

#endif /* VESK_CORE_H */
