/* Compiled as strict C99 to prove the public header is plain C. Each of the
 * 38 functions is assigned to a pointer of its documented C type, so a
 * changed argument or result type breaks this file's build. */
#include "vesk_core.h"

/* The members stand in the same order as the initialisers further down, which are matched by
   position. A function added to the header needs an entry at the same place in both lists.
   Swapping two members of equal type, such as luma and luminance, would still compile, so the
   order has to be kept by hand. */
struct vesk_api_table {
    int32_t (*render_document)(const char *, size_t, uint32_t, uint32_t, const VeskImage *,
                               size_t, const VeskLut *, size_t, uint16_t *);
    int32_t (*document_validate)(const char *, size_t);
    int64_t (*document_normalize)(const char *, size_t, char *, size_t);
    int32_t (*document_stats)(const char *, size_t, uint32_t *);
    int64_t (*png16_encode)(const uint16_t *, uint32_t, uint32_t, uint8_t *, size_t);
    int32_t (*flash_falloff)(uint8_t *, size_t, size_t, double, double, double, double);
    int32_t (*letterbox_compose)(uint8_t *, size_t, size_t, int32_t, double);
    int32_t (*long_exposure_polar)(uint8_t *, size_t, size_t, int32_t, double, double, double);
    int32_t (*accident_crush)(uint8_t *, size_t, double);
    int32_t (*accident_fringe)(uint8_t *, int32_t, int32_t, double);
    int32_t (*accident_halation)(uint8_t *, int32_t, int32_t, int32_t, double, double);
    /* The const on a source buffer is part of the type: if the header dropped it, the function
       pointer would no longer be compatible. The same holds for the other read-only inputs in this
       table. */
    int32_t (*accident_shake)(const uint8_t *, uint8_t *, int32_t, int32_t, uint64_t, double);
    int32_t (*blend)(uint32_t, const double *, const double *, double *, double);
    int32_t (*stack_blend_layer)(uint8_t *, int32_t, int32_t, const uint8_t *, int32_t, int32_t,
                                 int32_t, int32_t, double, uint32_t);
    int32_t (*stack_align)(const uint8_t *, const uint8_t *, int32_t, int32_t, int32_t,
                           int32_t *);
    int32_t (*frame_border)(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t *);
    int32_t (*frame_ratio)(int32_t, int32_t, int32_t, int32_t, int32_t *);
    /* The output pointer comes before the double arguments here, as it also does in grain_sample
       and signature_place. Moving it in the header changes the type and is caught. */
    int32_t (*frame_clamp)(int32_t, int32_t, int32_t, int32_t, double *, double, double,
                           double);
    int32_t (*grain_sample)(uint64_t, int32_t, int32_t, double *, double, double, double);
    int32_t (*seal_rect)(int32_t, int32_t, double *);
    int32_t (*signature_place)(uint32_t, double *, double, double, double, double, double,
                               double, double, double);
    /* In C99 empty parentheses would leave the arguments unspecified, so void is needed to state
       that there are none. */
    const char *(*version)(void);
    int32_t (*colorchecker_24)(double *);
    double (*delta_e2000)(const double *, const double *);
    double (*delta_e2000_lab)(const double *, const double *);
    double (*delta_e76_lab)(const double *, const double *);
    double (*luma)(double, double, double);
    double (*luminance)(double, double, double);
    int32_t (*lut_apply)(const char *, size_t, const uint8_t *, uint8_t *, size_t, int32_t *);
    int32_t (*lut_sample_points)(const char *, size_t, const double *, size_t, double *);
    int64_t (*lut_fit_cube)(const double *, const double *, size_t, uint32_t, char *, size_t,
                            double, double);
    int32_t (*lut_eval_fit)(const char *, size_t, const double *, const double *, size_t,
                            double *);
    /* Five inputs, each a pointer with its length, come before the output buffer and its size.
       Four of them have the same type, so their order among themselves is not checked here. */
    int64_t (*lut_curve_cube)(const char *, size_t, const double *, size_t, const double *,
                              size_t, const double *, size_t, const double *, size_t, char *,
                              size_t);
    int64_t (*lut_matrix_cube)(const char *, size_t, const double *, char *, size_t, double);
    int64_t (*dna_match_cube)(const char *, size_t, const char *, size_t, int32_t, char *,
                              size_t);
    int32_t (*passport_validate)(const char *, size_t, double *);
    int32_t (*passport_verify)(const char *, size_t);
    int64_t (*passport_canonical)(const char *, size_t, char *, size_t);
};

/* The function is not in any header, so it is declared right before its definition for builds that
   demand a prototype for external functions. */
const struct vesk_api_table *vesk_header_c99_table(void);
const struct vesk_api_table *vesk_header_c99_table(void) {
    /* Function addresses are constant expressions in C, so the table can be static and is filled
       in before the program runs. The returned pointer therefore stays valid after the call. An
       incompatible entry is a constraint violation that the compiler must report. */
    static const struct vesk_api_table table = {
        vesk_render_document, vesk_document_validate, vesk_document_normalize,
        vesk_document_stats, vesk_png16_encode, vesk_flash_falloff, vesk_letterbox_compose,
        vesk_long_exposure_polar, vesk_accident_crush, vesk_accident_fringe,
        vesk_accident_halation, vesk_accident_shake, vesk_blend, vesk_stack_blend_layer,
        vesk_stack_align, vesk_frame_border, vesk_frame_ratio, vesk_frame_clamp,
        vesk_grain_sample, vesk_seal_rect, vesk_signature_place, vesk_version,
        vesk_colorchecker_24, vesk_delta_e2000, vesk_delta_e2000_lab, vesk_delta_e76_lab,
        vesk_luma, vesk_luminance, vesk_lut_apply, vesk_lut_sample_points, vesk_lut_fit_cube,
        vesk_lut_eval_fit, vesk_lut_curve_cube, vesk_lut_matrix_cube, vesk_dna_match_cube,
        vesk_passport_validate, vesk_passport_verify, vesk_passport_canonical};
    return &table;
}

/* Declared first for the same reason as the table function. */
const char *vesk_header_c99_probe(void);
const char *vesk_header_c99_probe(void) {
    /* Filling the structs by position ties this code to their public layout: at least four members
       in VeskImage and three in VeskLut, of types that accept these constants. With fewer members
       there would be too many initialisers, which C does not allow. */
    VeskImage image = {0, 1, 1, 0};
    VeskLut lut = {"none", 0, 0};
    (void)image;
    (void)lut;
    /* The name is looked up with C linkage, so this links only if the library exports it
       unmangled. */
    return vesk_version();
}
