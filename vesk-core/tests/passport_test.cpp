// Colour passports: one document per validation rule, the canonical text,
// the signature members, and passports signed here with keys made here.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "passport.h"
#include "vesk_core.h"

namespace {

using vesk::PassportError;
namespace passport = vesk::passport;

// A passport as root members in source order, each a raw JSON text.
struct Doc {
    // Source order is kept and text() writes it back unchanged, so tests control the member order
    // of the input. valid() puts the signature last, and FailuresCollapseIntoOne relies on that
    // when it takes members.back().
    std::vector<std::pair<std::string, std::string>> members;

    // Replaces the value where the member already stands, or appends it, so changing one member
    // never moves the others. Key and raw go into the text unescaped: a string value must bring
    // its own quotes, and a raw text may even smuggle in a second member, as the "repeated name"
    // case does.
    Doc& set(const std::string& key, const std::string& raw) {
        for (auto& m : members)
            if (m.first == key) {
                m.second = raw;
                return *this;
            }
        members.emplace_back(key, raw);
        return *this;
    }
    // Drops the member from the text altogether, which is a different input from setting it to
    // null. A key that isn't there leaves the document as it was.
    Doc& erase(const std::string& key) {
        std::erase_if(members, [&](const auto& m) { return m.first == key; });
        return *this;
    }
    std::string text() const {
        std::string s = "{";
        for (const auto& m : members) {
            // The text starts as "{", so a size above 1 means a member has already been written
            // and a comma is due. An empty Doc gives "{}".
            if (s.size() > 1) s += ",";
            s += "\"" + m.first + "\":" + m.second;
        }
        return s + "}";
    }
};

// The two Lab triples differ in one coordinate only, so the distance can be read off: 50.5 - 50 =
// 0.5. The numbers of the three patches are exact in binary, which keeps rounding out of the cases
// that aren't about rounding.
const char* kPatch0 =
    R"({"id":"P01","name":"dark skin","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.5})";
const char* kPatch1 =
    R"({"id":"P02","name":"light skin","reference_lab":[50,0,0],"measured_lab":[51,0,0],"delta_e":1.0})";
// The difference here is in the second coordinate, so the largest value, 2.25, doesn't come from
// lightness alone.
const char* kPatch2 =
    R"({"id":"P03","name":"blue sky","reference_lab":[50,0,0],"measured_lab":[50,2.25,0],"delta_e":2.25})";

// Joins raw JSON texts into an array. Items aren't checked, so a test can pass "7" as a patch; an
// empty list gives "[]".
std::string patches(std::vector<std::string> items) {
    std::string s = "[";
    for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
    return s + "]";
}

// Valid, unsigned; computed patch values 0.5, 1.0 and 2.25.
Doc valid() {
    Doc d;
    // The summary follows from the three patches: (0.5 + 1.0 + 2.25) / 3 = 1.25, with maximum
    // 2.25. A test that changes the measured values of a patch must change delta_e too, or expect
    // an extra message about it.
    d.set("schema", R"("vesk.passport")")
        .set("version", R"("0.1.0")")
        .set("id", R"("01HZX3M8N9PQRSTVWXYZ012345")")
        .set("created", R"("2024-05-01T10:20:30Z")")
        .set("body", R"({"make":"Fujifilm","model":"X-T5","firmware":"2.10","serial":null})")
        .set("lens", R"({"model":"XF 33mm","focal_length_mm":33,"aperture":1.4})")
        .set("illuminant", R"({"type":"daylight","cct_k":5600,"cri":96})")
        .set("patches", patches({kPatch0, kPatch1, kPatch2}))
        .set("delta_e", R"({"method":"CIE76","avg":1.25,"max":2.25})")
        .set("license", R"({"type":"cc-by-4.0","holder":"A. Lens","terms":"credit"})")
        .set("signature", "null");
    return d;
}

// Gives the full list of validation messages, empty for a valid passport. Text that doesn't parse
// gives the single entry "<json>", so a typing error in a test document can't pass for a valid
// one. A refusal must carry the kind Invalid and at least one message.
std::vector<std::string> messages(const std::string& text) {
    auto root = passport::parse(text);
    if (!root) return {"<json>"};
    auto r = passport::validate(root.value());
    if (r) return {};
    EXPECT_EQ(r.error().kind, PassportError::Kind::Invalid);
    EXPECT_FALSE(r.error().messages.empty());
    return r.error().messages;
}

// Only the first Lab coordinate varies, so the expected distance is |ref_l - meas_l|. Both are cut
// to whole numbers by the cast: 50.5 would be written as 50. de is pasted as text, so its notation
// reaches the parser as given.
std::string patch_with(const std::string& id, double ref_l, double meas_l, const std::string& de) {
    std::string l1 = std::to_string(static_cast<int>(ref_l));
    return R"({"id":")" + id + R"(","name":"n","reference_lab":[)" + l1 +
           R"(,0,0],"measured_lab":[)" + std::to_string(static_cast<int>(meas_l)) +
           R"(,0,0],"delta_e":)" + de + "}";
}

// Checks the reference document first, since the other cases change one thing in it and would mean
// little if it failed by itself.
TEST(PassportValidate, ValidPassportAndItsSummary) {
    EXPECT_EQ(messages(valid().text()), std::vector<std::string>{});
    std::string t = valid().text();
    // Starts from values no valid passport can give, so a result that was never written shows up.
    double out[3] = {-1, -1, -1};
    ASSERT_EQ(vesk_passport_validate(t.data(), t.size(), out), 0);
    // The three results are the number of patches, the average and the maximum, in that order.
    EXPECT_EQ(out[0], 3.0);
    EXPECT_EQ(out[1], 1.25);
    EXPECT_EQ(out[2], 2.25);
    // The results are optional: a null pointer still gives the verdict.
    EXPECT_EQ(vesk_passport_validate(t.data(), t.size(), nullptr), 0);
}

// One row of the table. expect is compared as a whole, so the order and number of messages count
// as much as their wording.
struct Case {
    const char* what;
    Doc doc;
    std::vector<std::string> expect;  // empty: valid
};

// Each row starts from a fresh valid() and spoils one thing, so a message that isn't listed means
// one rule has disturbed another. Rows that expect nothing mark the accepted side of a limit, such
// as cct_k at 1000 and at 20000.
TEST(PassportValidate, OneDocumentPerRule) {
    auto lens = [](const std::string& raw) { return valid().set("lens", raw); };
    auto ill = [](const std::string& raw) { return valid().set("illuminant", raw); };
    auto de = [](const std::string& raw) { return valid().set("delta_e", raw); };
    auto sig = [](const std::string& raw) { return valid().set("signature", raw); };
    // Swaps the first patch only. While the new one still measures 50 against 50.5, its value
    // stays 0.5 and the average stays 1.25, so only the fault under test is reported.
    auto p0 = [](const std::string& raw) {
        return valid().set("patches", patches({raw, kPatch1, kPatch2}));
    };
    // 43 characters carry 258 bits, 32 bytes and 2 spare; 86 carry 516, 64 bytes and 4 spare.
    // Validation checks just this form, so a run of 'A' passes although nobody signed with it.
    const std::string key43(43, 'A'), val86(86, 'A');
    // A patch that yields no distance is left out of the average: without the second patch it is
    // (0.5 + 2.25) / 2 = 1.375, and without the first (1.0 + 2.25) / 2 = 1.625. The average comes
    // from the computed distances, not the given ones, so a given delta_e of 1e21 brings no
    // message about the summary. Unknown members are reported ahead of the other faults of the
    // same object. A maximum of -0.0 isn't called negative, but still fails against 2.250.
    std::vector<Case> cases = {
        {"schema", valid().set("schema", R"("vesk.Passport")"), {"schema must be 'vesk.passport'"}},
        {"schema missing", valid().erase("schema"), {"schema must be 'vesk.passport'"}},
        {"version", valid().set("version", R"("0.1")"), {"version must be '0.1.0'"}},
        {"id lowercase",
         valid().set("id", R"("01hzx3m8n9pqrstvwxyz012345")"),
         {"id must be a 26-character Crockford ULID"}},
        {"id with I",
         valid().set("id", R"("01HZX3M8N9PQRSTVWXYZ01234I")"),
         {"id must be a 26-character Crockford ULID"}},
        {"id 25 chars",
         valid().set("id", R"("01HZX3M8N9PQRSTVWXYZ01234")"),
         {"id must be a 26-character Crockford ULID"}},
        {"id starting with Z", valid().set("id", R"("ZZZZZZZZZZZZZZZZZZZZZZZZZZ")"), {}},
        {"created", valid().set("created", R"("2023-02-29T12:00:00Z")"),
         {"created must be an RFC 3339 date-time"}},
        {"created number", valid().set("created", "20240101"),
         {"created must be an RFC 3339 date-time"}},
        {"body", valid().set("body", "[]"), {"body must be an object"}},
        {"body missing", valid().erase("body"), {"body must be an object"}},
        {"body strings",
         valid().set("body", R"({"make":"","model":3,"serial":5})"),
         {"body.make must be a non-empty string", "body.model must be a non-empty string",
          "body.firmware must be a non-empty string", "body.serial must be a string or null"}},
        {"body spaces and empty serial",
         valid().set("body", R"({"make":" ","model":"m","firmware":"f","serial":""})"), {}},
        {"lens model", lens(R"({"model":"","focal_length_mm":33,"aperture":2})"),
         {"lens.model must be a non-empty string"}},
        {"lens numbers", lens(R"({"model":"m","focal_length_mm":"33","aperture":true})"),
         {"lens.focal_length_mm must be a finite number", "lens.aperture must be a finite number"}},
        {"lens not positive", lens(R"({"model":"m","focal_length_mm":0,"aperture":-1.4})"),
         {"lens.focal_length_mm must be a positive number",
          "lens.aperture must be a positive number"}},
        {"lens negative zero", lens(R"({"model":"m","focal_length_mm":-0.0,"aperture":2})"),
         {"lens.focal_length_mm must be a positive number"}},
        {"lens serial", lens(R"({"model":"m","focal_length_mm":1,"aperture":2,"serial":[]})"),
         {"lens.serial must be a string or null"}},
        {"illuminant type", ill(R"({"type":"Daylight","cct_k":5600})"),
         {"illuminant.type is not a known value"}},
        {"illuminant every type",
         ill(R"({"type":"unknown","cct_k":1000,"cri":0})"), {}},
        {"cct upper bound", ill(R"({"type":"led","cct_k":20000,"cri":100})"), {}},
        {"cct below", ill(R"({"type":"led","cct_k":999.9})"), {"illuminant.cct_k must be 1000..20000"}},
        {"cct above", ill(R"({"type":"led","cct_k":20000.5})"),
         {"illuminant.cct_k must be 1000..20000"}},
        {"cct missing", ill(R"({"type":"led"})"), {"illuminant.cct_k must be a finite number"}},
        {"cri null", ill(R"({"type":"flash","cct_k":5000,"cri":null})"), {}},
        {"cri string", ill(R"({"type":"flash","cct_k":5000,"cri":"95"})"),
         {"illuminant.cri must be null or 0..100"}},
        {"cri above", ill(R"({"type":"flash","cct_k":5000,"cri":100.5})"),
         {"illuminant.cri must be null or 0..100"}},
        {"cri below", ill(R"({"type":"flash","cct_k":5000,"cri":-1})"),
         {"illuminant.cri must be null or 0..100"}},
        {"patches empty", valid().set("patches", "[]"),
         {"patches must be an array of 1..64 items"}},
        {"patch not object", valid().set("patches", patches({kPatch0, "7", kPatch2})),
         {"patches[1] must be an object", "delta_e.avg 1.25 != patch average 1.375"}},
        {"patch id lowercase", p0(R"({"id":"p01","name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.5})"),
         {"patches[0].id is not a patch id"}},
        {"patch id leading underscore", p0(R"({"id":"_A","name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.5})"),
         {"patches[0].id is not a patch id"}},
        {"patch id 17 bytes", p0(R"({"id":"ABCDEFGHIJKLMNOPQ","name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.5})"),
         {"patches[0].id is not a patch id"}},
        {"patch id with _ and -", p0(R"({"id":"9A_-Z","name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.5})"),
         {}},
        {"patch name", p0(R"({"id":"X","name":"","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.5})"),
         {"patches[0].name must be a non-empty string"}},
        {"patch labs",
         valid().set("patches", patches({R"({"id":"X","name":"n","reference_lab":[50,0],"measured_lab":[50,0,"0"],"delta_e":"x"})",
                                         kPatch1, kPatch2})),
         {"patches[0].reference_lab must be three finite numbers",
          "patches[0].measured_lab must be three finite numbers",
          "delta_e.avg 1.25 != patch average 1.625"}},
        {"patch delta_e not a number", p0(R"({"id":"X","name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":"0.5"})"),
         {"patches[0].delta_e must be a number"}},
        {"patch delta_e missing", p0(R"({"id":"X","name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0]})"),
         {"patches[0].delta_e must be a number"}},
        {"patch delta_e off", p0(R"({"id":"X","name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.6})"),
         {"patches[0].delta_e 0.6 != CIE76 0.5"}},
        {"given numbers in positional form",
         valid().set("patches", patches({R"({"id":"X","name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":1e21})",
                                         R"({"id":"Y","name":"n","reference_lab":[50,0,0],"measured_lab":[51,0,0],"delta_e":1.5e-7})",
                                         kPatch2})),
         {"patches[0].delta_e 1000000000000000000000 != CIE76 0.5",
          "patches[1].delta_e 0.00000015 != CIE76 1"}},
        {"patch unknown member first",
         p0(R"({"id":"x","note":1,"name":"n","reference_lab":[50,0,0],"measured_lab":[50.5,0,0],"delta_e":0.5})"),
         {"patches[0]: unknown field \"note\"", "patches[0].id is not a patch id"}},
        {"summary method", de(R"({"method":"cie76","avg":1.25,"max":2.25})"),
         {"delta_e.method must be 'CIE76'"}},
        {"summary not numbers", de(R"({"method":"CIE76","avg":"1.25"})"),
         {"delta_e.avg must be a finite number", "delta_e.max must be a finite number"}},
        {"summary negative", de(R"({"method":"CIE76","avg":-0.5,"max":-0.0})"),
         {"delta_e.avg must be a non-negative number", "delta_e.avg -0.5 != patch average 1.250",
          "delta_e.max -0 != patch max 2.250"}},
        {"summary off", de(R"({"method":"CIE76","avg":1.3,"max":2.3})"),
         {"delta_e.avg 1.3 != patch average 1.250", "delta_e.max 2.3 != patch max 2.250"}},
        {"summary within", de(R"({"method":"CIE76","avg":1.26,"max":2.24})"), {}},
        {"summary missing", valid().erase("delta_e"), {"delta_e must be an object"}},
        {"license", valid().set("license", R"({"type":"CC0","holder":"","x":1})"),
         {"license: unknown field \"x\"", "license.type is not a known value",
          "license.holder must be a non-empty string", "license.terms must be a non-empty string"}},
        {"license types",
         valid().set("license", R"({"type":"all-rights-reserved","holder":"h","terms":"t"})"), {}},
        {"signature missing", valid().erase("signature"), {"signature must be null or an object"}},
        {"signature number", sig("5"), {"signature must be null or an object"}},
        {"signature form ok",
         sig(R"({"alg":"ed25519","public_key":")" + key43 + R"(","value":")" + val86 + "\"}"), {}},
        {"signature form",
         sig(R"({"alg":"Ed25519","public_key":")" + key43.substr(1) + R"(=","value":")" +
             val86.substr(1) + R"(+","kid":1})"),
         {"signature: unknown field \"kid\"", "signature.alg must be 'ed25519'",
          "signature.public_key must be 32 bytes base64url (43 chars)",
          "signature.value must be 64 bytes base64url (86 chars)"}},
        {"signature empty object", sig("{}"),
         {"signature.alg must be 'ed25519'",
          "signature.public_key must be 32 bytes base64url (43 chars)",
          "signature.value must be 64 bytes base64url (86 chars)"}},
        {"unknown root members, sorted",
         valid().set("zeta", "1").set("Alpha", "2"),
         {"root: unknown field \"Alpha\"", "root: unknown field \"zeta\""}},
        {"several faults in order",
         valid().set("version", "1").set("body", "null").set("license", "{}").set("extra", "0"),
         {"root: unknown field \"extra\"", "version must be '0.1.0'", "body must be an object",
          "license.type is not a known value", "license.holder must be a non-empty string",
          "license.terms must be a non-empty string"}},
        {"repeated name keeps the last value",
         valid().set("schema", R"("nope","schema":"vesk.passport")"), {}},
    };
    // Uses EXPECT rather than ASSERT so that one failing row doesn't hide the rest; the row's
    // label tells which one it was.
    for (const auto& c : cases) EXPECT_EQ(messages(c.doc.text()), c.expect) << c.what;
}

// A root of another type gives this one message and no list of missing members.
TEST(PassportValidate, RootMustBeAnObject) {
    for (const char* t : {"[]", "3", "\"x\"", "null"}) {
        EXPECT_EQ(messages(t), std::vector<std::string>{"root must be an object"}) << t;
        // The text is readable JSON, so the code is 1, invalid, and not 2, unreadable.
        EXPECT_EQ(vesk_passport_validate(t, std::strlen(t), nullptr), 1) << t;
    }
}

// The rows pair neighbours across a limit: 1900 is no leap year but 2000 is, an offset of 23:59
// passes but 24:00 doesn't. The separator may be 'T', 't' or a space and the zone 'Z' or 'z'. A
// fraction needs at least one digit after the point, an offset needs its colon, and text after the
// zone, even one space, is refused.
TEST(PassportValidate, CreatedDates) {
    struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"2024-02-29T12:00:00Z", true},       {"2023-02-29T12:00:00Z", false},
        {"1900-02-29T00:00:00Z", false},      {"2000-02-29T00:00:00Z", true},
        {"2024-01-01 12:00:00+05:30", true},  {"2024-01-01T23:59:60.5z", true},
        {"2024-01-01T12:00:00.Z", false},     {"2024-01-01T12:00:00+0530", false},
        {"2024-01-01T24:00:00Z", false},      {"2024-01-01t12:00:00.123456Z", true},
        {"2024-01-01T12:00:00.123", false},   {"2024-01-01T12:00:00Z ", false},
        {"2024-01-01T12:00:00-23:59", true},  {"2024-01-01T12:00:00+24:00", false},
        {"2024-01-01T12:00:00+05:60", false}, {"2024-13-01T12:00:00Z", false},
        {"2024-04-31T12:00:00Z", false},      {"2024-00-10T12:00:00Z", false},
        {"2024-01-00T12:00:00Z", false},      {"2024-01-01T12:60:00Z", false},
        {"2024-01-01T12:00:61Z", false},      {"2024-01-01X12:00:00Z", false},
        {"2024-01-01T12:00:00", false},       {"0000-01-01T00:00:00Z", true},
        {"2024/01/01T12:00:00Z", false},      {"2024-01-01T12:00:00+05:30x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(passport::is_rfc3339(c.text), c.ok) << c.text;
    // Repeats one of the looser forms through the whole validator, to show that the created rule
    // accepts what is_rfc3339 accepts.
    EXPECT_EQ(messages(valid().set("created", R"("2024-01-01 12:00:00+05:30")").text()),
              std::vector<std::string>{});
}

TEST(PassportValidate, PatchIdsAndCounts) {
    // Three patches with the id P01: the second and third are duplicates.
    std::string p = patch_with("P01", 50, 50, "0");
    // Each later use of an id is reported at its own index, the first use isn't. Reference and
    // measured values are equal here, so the summary has to be set to 0 or it would add messages
    // of its own.
    EXPECT_EQ(messages(valid()
                           .set("patches", patches({p, p, p}))
                           .set("delta_e", R"({"method":"CIE76","avg":0,"max":0})")
                           .text()),
              (std::vector<std::string>{"patches[1].id duplicates P01",
                                        "patches[2].id duplicates P01"}));
    // An invalid id never counts as an earlier id.
    EXPECT_EQ(messages(valid()
                           .set("patches", patches({patch_with("p01", 50, 50, "0"),
                                                    patch_with("P01", 50, 50, "0")}))
                           .set("delta_e", R"({"method":"CIE76","avg":0,"max":0})")
                           .text()),
              std::vector<std::string>{"patches[0].id is not a patch id"});

    // Builds n patches with the ids P0, P1 and so on. The ids must differ, or the duplicate rule
    // would speak up before the count limit is reached.
    auto many = [](int n) {
        std::vector<std::string> items;
        for (int i = 0; i < n; ++i) {
            std::string id = "P";
            id += std::to_string(i);
            items.push_back(patch_with(id, 50, 50, "0"));
        }
        return valid()
            .set("patches", patches(items))
            .set("delta_e", R"({"method":"CIE76","avg":0,"max":0})")
            .text();
    };
    // 64 is the last count accepted. With 65 the count message stands alone: neither the patches
    // nor the summary add anything.
    EXPECT_EQ(messages(many(64)), std::vector<std::string>{});
    EXPECT_EQ(messages(many(65)),
              std::vector<std::string>{"patches must be an array of 1..64 items"});
    std::string t = many(64);
    // Left unset on purpose of brevity: the ASSERT below stops the test before these are read if
    // the call fails.
    double out[3];
    ASSERT_EQ(vesk_passport_validate(t.data(), t.size(), out), 0);
    EXPECT_EQ(out[0], 64.0);
    EXPECT_EQ(out[1], 0.0);
    EXPECT_EQ(out[2], 0.0);
}

// Tolerances are judged on doubles, against values rounded to thousandths.
TEST(PassportValidate, TolerancesOnDoubles) {
    // One patch with computed distance 0, so the given delta_e and avg are themselves the
    // differences being judged.
    auto one = [](const std::string& de, const std::string& avg) {
        return valid()
            .set("patches", patches({patch_with("A", 50, 50, de)}))
            .set("delta_e", R"({"method":"CIE76","avg":)" + avg + R"(,"max":0})")
            .text();
    };
    // The limit for a patch is 0.05 and belongs to the accepted range: 0.05 - 0 passes, 0.051 - 0
    // doesn't.
    EXPECT_EQ(messages(one("0.05", "0")), std::vector<std::string>{});
    EXPECT_EQ(messages(one("0.051", "0")),
              std::vector<std::string>{"patches[0].delta_e 0.051 != CIE76 0"});
    // The summary has a narrower limit, 0.02, also inclusive. Its message prints the computed side
    // with three decimals, "0.000", while the patch message prints plain "0".
    EXPECT_EQ(messages(one("0", "0.02")), std::vector<std::string>{});
    EXPECT_EQ(messages(one("0", "0.021")),
              std::vector<std::string>{"delta_e.avg 0.021 != patch average 0.000"});
    // 1.05 - 1.0 is slightly above the double 0.05.
    std::string t = valid()
                        .set("patches", patches({kPatch0, R"({"id":"P02","name":"n","reference_lab":[50,0,0],"measured_lab":[51,0,0],"delta_e":1.05})",
                                                 kPatch2}))
                        .text();
    // The computed distance for P02 is still 1, so the average stays 1.25 and the summary raises
    // no message.
    EXPECT_EQ(messages(t), std::vector<std::string>{"patches[1].delta_e 1.05 != CIE76 1"});
    // The computed value is rounded to thousandths, halves away from zero:
    // d = 0.0625 exactly gives 0.063; the summary shows it with three decimals.
    std::string half = valid()
                           .set("patches", patches({R"({"id":"A","name":"n","reference_lab":[0.0625,0,0],"measured_lab":[0,0,0],"delta_e":0.063})"}))
                           .set("delta_e", R"({"method":"CIE76","avg":0.5,"max":0.063})")
                           .text();
    // The given delta_e of 0.063 would be within tolerance even without rounding, so it proves
    // nothing. The average is therefore set wrong, at 0.5, to make the message print the computed
    // value: 62.5 thousandths become 63.
    EXPECT_EQ(messages(half),
              std::vector<std::string>{"delta_e.avg 0.5 != patch average 0.063"});
}

// Names from the input end up in messages, so characters that are invisible or would merge with
// their neighbours are written as escapes, and ordinary letters of other scripts stay readable.
TEST(PassportValidate, UnknownNamesAreQuoted) {
    EXPECT_EQ(passport::quote_name("foo"), "\"foo\"");
    EXPECT_EQ(passport::quote_name("a\"b\\c"), "\"a\\\"b\\\\c\"");
    // The length is passed because the literal contains a NUL, at which the plain string
    // constructor would stop. The NUL is the eighth byte.
    EXPECT_EQ(passport::quote_name(std::string("t\tn\nr\rz\0", 8)), "\"t\\tn\\nr\\rz\\0\"");
    // Control characters without a short escape are written as their code in lower-case hex with
    // no leading zeros, 7 and not 0007.
    EXPECT_EQ(passport::quote_name("\x07\x7f"), "\"\\u{7}\\u{7f}\"");
    EXPECT_EQ(passport::quote_name("e\xcc\x81"), "\"e\\u{301}\"");          // combining acute
    EXPECT_EQ(passport::quote_name("\xe2\x80\x8b"), "\"\\u{200b}\"");       // zero-width space
    // Printable characters beyond ASCII pass through byte for byte.
    EXPECT_EQ(passport::quote_name("\xc3\xa9/\xe5\x88\x86"), "\"\xc3\xa9/\xe5\x88\x86\"");
    // Combining characters of every script, also spacing ones that extend a
    // grapheme: Devanagari nukta, Thai mai han-akat, Bengali vowel sign aa,
    // halfwidth katakana voiced mark, musical combining stem.
    EXPECT_EQ(passport::quote_name("\xe0\xa4\x95\xe0\xa4\xbc\xe0\xb8\xb1\xe0\xa6\xbe\xef\xbe\x9e"
                                   "\xf0\x9d\x85\xa5"),
              "\"\xe0\xa4\x95\\u{93c}\\u{e31}\\u{9be}\\u{ff9e}\\u{1d165}\"");
    // Format characters outside the common blocks: Arabic disputed end of
    // ayah, Kaithi number sign, musical begin beam.
    EXPECT_EQ(passport::quote_name("\xe0\xa3\xa2\xf0\x91\x82\xbd\xf0\x9d\x85\xb3"),
              "\"\\u{8e2}\\u{110bd}\\u{1d173}\"");
    // The key is the JSON escape for a tab, which the parser turns into a real tab and quote_name
    // writes as an escape again. The message thus shows the decoded name, not a copy of the source
    // text.
    EXPECT_EQ(messages(valid().set("a\\tb", "1").text()),
              std::vector<std::string>{"root: unknown field \"a\\tb\""});
}

// Covers the return codes of the C functions. Validate and verify give 2 for text that can't be
// read as JSON and 1 for JSON they refuse; canonical has only -1 for both, since its other results
// are lengths.
TEST(PassportFunctions, CodesForBadText) {
    double out[3] = {7, 7, 7};
    // A null text counts as unreadable even when the length claims 3 bytes.
    EXPECT_EQ(vesk_passport_validate(nullptr, 3, out), 2);
    EXPECT_EQ(vesk_passport_validate("", 0, out), 2);
    EXPECT_EQ(vesk_passport_validate("{\"a\":", 5, out), 2);
    // One complete value must fill the whole text; anything but space after it makes it
    // unreadable.
    EXPECT_EQ(vesk_passport_validate("{} x", 4, out), 2);
    // A lone 0xff is never valid UTF-8, so this fails in reading, before a rule is applied.
    EXPECT_EQ(vesk_passport_validate("\"\xff\"", 3, out), 2);
    EXPECT_EQ(vesk_passport_validate("{}", 2, out), 1);
    // The calls above failed with both codes, and the first result still holds its starting value.
    EXPECT_EQ(out[0], 7);
    EXPECT_EQ(vesk_passport_verify(nullptr, 0), 2);
    EXPECT_EQ(vesk_passport_verify("nope", 4), 2);
    EXPECT_EQ(vesk_passport_verify("[]", 2), 1);
    EXPECT_EQ(vesk_passport_canonical(nullptr, 0, nullptr, 0), -1);
    EXPECT_EQ(vesk_passport_canonical("nope", 4, nullptr, 0), -1);
    EXPECT_EQ(vesk_passport_canonical("[]", 2, nullptr, 0), -1);
    // The bytes c0 80 are an overlong form of NUL, which strict UTF-8 forbids.
    EXPECT_EQ(vesk_passport_canonical("{\"\xc0\x80\":1}", 8, nullptr, 0), -1);
    // A NUL byte inside the text is a byte like any other.
    EXPECT_EQ(vesk_passport_validate("{}\0", 3, out), 2);

    // Thousands of levels deep: an error code, not a crash.
    for (std::string open : {"[", "{\"a\":"}) {
        // The text is never closed, so it would be refused anyway. What matters is that reading
        // 100000 open levels ends in a return value and doesn't use up the stack.
        std::string deep;
        for (int i = 0; i < 100000; ++i) deep += open;
        EXPECT_EQ(vesk_passport_validate(deep.data(), deep.size(), out), 2);
        EXPECT_EQ(vesk_passport_verify(deep.data(), deep.size()), 2);
        EXPECT_EQ(vesk_passport_canonical(deep.data(), deep.size(), nullptr, 0), -1);
    }
    // Deep but within the reader's limit: canonical text still works.
    std::string nested = "{\"a\":";
    // 100 arrays inside one object make 101 levels. The text is already canonical, so the length
    // returned must equal its own: 5 + 100 + 100 + 1 = 206 bytes.
    for (int i = 0; i < 100; ++i) nested += "[";
    for (int i = 0; i < 100; ++i) nested += "]";
    nested += "}";
    EXPECT_EQ(vesk_passport_canonical(nested.data(), nested.size(), nullptr, 0),
              static_cast<int64_t>(nested.size()));
}

// Folds the three outcomes into one string. A canonical text starts with '{', so it can't be
// mistaken for "<json>" or for a message behind "ERR ".
std::string canonical(const std::string& text) {
    auto root = passport::parse(text);
    if (!root) return "<json>";
    auto r = passport::canonical_text(root.value(), true);
    if (r) return r.value();
    EXPECT_EQ(r.error().kind, PassportError::Kind::Canonical);
    return "ERR " + r.error().messages.at(0);
}

// Two spellings of the same content must give the same bytes, because the signature is made over
// this text.
TEST(PassportCanonical, KeyOrderAndSignature) {
    EXPECT_EQ(canonical(R"({"b":1,"a":2})"), R"({"a":2,"b":1})");
    // Names sort by byte value: 'B' is 0x42 and comes before 'a', 0x61, and a name comes before a
    // longer one that starts with it.
    EXPECT_EQ(canonical(R"({"b":1,"aa":2,"B":3,"a":4})"), R"({"B":3,"a":4,"aa":2,"b":1})");
    // Only the signature of the root is left out; a member of that name deeper down is content and
    // stays.
    EXPECT_EQ(canonical(
                  R"({ "b" : [1, 2.50, "x\u0022y"], "a": {"z": null, "signature": 1}, "signature": {"alg": "ed25519"} })"),
              R"({"a":{"signature":1,"z":null},"b":[1,2.5,"x\"y"]})");
    // The member is left out whatever its type, so canonical text doesn't depend on the signature
    // being well formed.
    for (const char* sig : {"null", "{}", "5", "[1]"})
        EXPECT_EQ(canonical(std::string(R"({"signature":)") + sig + R"(,"x":true})"),
                  R"({"x":true})");
    EXPECT_EQ(canonical("{}"), "{}");
    EXPECT_EQ(canonical(R"({"e":{},"f":[],"g":false})"), R"({"e":{},"f":[],"g":false})");
    // The last of several equal names wins, as it does in validation, so both look at the same
    // value.
    EXPECT_EQ(canonical(R"({"a":1,"a":2})"), R"({"a":2})");
    EXPECT_EQ(canonical("[1]"), "ERR passport root must be an object");
    // Bytewise order: non-ASCII names after all ASCII ones.
    EXPECT_EQ(canonical("{\"\xc3\xa9\":1,\"z\":2}"), "{\"z\":2,\"\xc3\xa9\":1}");
    // A valid passport's members come in this order.
    std::string v = canonical(valid().text());
    std::vector<std::string> order = {"body",  "created", "delta_e", "id",     "illuminant",
                                      "lens",  "license", "patches", "schema", "version"};
    // Holds the position of the previous name; each next one must be found no earlier. find
    // returns the first match, which is the root's own member even for id and delta_e, as their
    // copies inside the patches come later.
    std::size_t at = 0;
    for (const auto& k : order) {
        std::size_t found = v.find("\"" + k + "\":");
        ASSERT_NE(found, std::string::npos) << k;
        EXPECT_GE(found, at) << k;
        at = found;
    }
    EXPECT_EQ(v.find("signature"), std::string::npos);
}

TEST(PassportCanonical, Numbers) {
    // Both ends of the range are accepted, 0.0001 and 1000000000, with either sign, and zero in
    // each notation becomes "0". Whole numbers up to 18446744073709551615 are reported with their
    // exact digits. One more no longer fits 64 bits and is treated as a double, hence "number
    // 18446744073709552000" in place of "integer".
    struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"1000000000", "1000000000"},
        {"-1000000000", "-1000000000"},
        {"1000000001", "ERR integer 1000000001 needs exponent form; v0 canonical range is 1e-4..1e9"},
        {"-1000000001", "ERR integer -1000000001 needs exponent form; v0 canonical range is 1e-4..1e9"},
        {"9223372036854775808",
         "ERR integer 9223372036854775808 needs exponent form; v0 canonical range is 1e-4..1e9"},
        {"18446744073709551615",
         "ERR integer 18446744073709551615 needs exponent form; v0 canonical range is 1e-4..1e9"},
        {"0", "0"},
        {"-0", "0"},
        {"0.0", "0"},
        {"-0.0", "0"},
        {"1.0", "1"},
        {"1e2", "100"},
        {"2.50", "2.5"},
        {"-2.25", "-2.25"},
        {"0.0001", "0.0001"},
        {"-0.0001", "-0.0001"},
        {"0.00009", "ERR number 0.00009 needs exponent form; v0 canonical range is 1e-4..1e9"},
        {"0.00001", "ERR number 0.00001 needs exponent form; v0 canonical range is 1e-4..1e9"},
        {"1e9", "1000000000"},
        {"-1e9", "-1000000000"},
        {"1.5e9", "ERR number 1500000000 needs exponent form; v0 canonical range is 1e-4..1e9"},
        {"1000000000.5",
         "ERR number 1000000000.5 needs exponent form; v0 canonical range is 1e-4..1e9"},
        {"999999999.5", "999999999.5"},
        {"0.1", "0.1"},
        {"123.456", "123.456"},
        {"1.4", "1.4"},
        {"14e-1", "1.4"},
        {"1.40", "1.4"},
        {"1e-4", "0.0001"},
        {"18446744073709551616",
         "ERR number 18446744073709552000 needs exponent form; v0 canonical range is 1e-4..1e9"},
    };
    // An expected text starting with 'E' is an error message and is compared as it stands; no
    // number starts that way, so the others are wrapped in the object again.
    for (const auto& c : cases)
        EXPECT_EQ(canonical(std::string(R"({"n":)") + c.in + "}"),
                  c.out[0] == 'E' ? std::string(c.out) : std::string(R"({"n":)") + c.out + "}")
            << c.in;
    // The first error ends the writing: the earlier member's error wins.
    EXPECT_EQ(canonical(R"({"a":[0.00001],"b":2000000000})"),
              "ERR number 0.00001 needs exponent form; v0 canonical range is 1e-4..1e9");
}

TEST(PassportCanonical, Strings) {
    EXPECT_EQ(canonical(R"({"s":"a\tb"})"), R"({"s":"a\tb"})");
    EXPECT_EQ(canonical(R"({"s":"\u0001\u001F\b\f\n\r"})"), R"({"s":"\u0001\u001f\b\f\n\r"})");
    // What needs no escape loses it: the accented letter becomes its two UTF-8 bytes, the slash
    // drops its backslash, and 0x7f is written raw.
    EXPECT_EQ(canonical(R"({"s":"\u00e9\/\u007f"})"), "{\"s\":\"\xc3\xa9/\x7f\"}");
    // The surrogate pair becomes one character of four UTF-8 bytes. A NUL inside a name survives
    // as an escape and doesn't end the name.
    EXPECT_EQ(canonical(R"({"s":"\\ \"", "k\u0000":"\ud83d\ude00"})"),
              "{\"k\\u0000\":\"\xf0\x9f\x98\x80\",\"s\":\"\\\\ \\\"\"}");
}

// A caller asks for the length first, then calls again with a buffer of that size. Each successful
// call returns the full length, whether or not it wrote.
TEST(PassportCanonical, TwoCallConvention) {
    std::string t = R"({"b": 1, "a": [true, null]})";
    const std::string expect = R"({"a":[true,null],"b":1})";
    const auto n = static_cast<int64_t>(expect.size());
    EXPECT_EQ(vesk_passport_canonical(t.data(), t.size(), nullptr, 0), n);
    // With a null buffer the stated capacity doesn't matter.
    EXPECT_EQ(vesk_passport_canonical(t.data(), t.size(), nullptr, 100), n);
    // Four bytes more than needed, filled with '#', so that a write past the stated capacity is
    // visible.
    std::string buf(expect.size() + 4, '#');
    // One byte too few writes nothing at all, not a shortened text. The caller notices by
    // comparing the result with its capacity.
    EXPECT_EQ(vesk_passport_canonical(t.data(), t.size(), buf.data(), expect.size() - 1), n);
    EXPECT_EQ(buf, std::string(expect.size() + 4, '#'));
    // An exact fit is enough. No terminating NUL is added, since the first '#' behind the text is
    // still there.
    EXPECT_EQ(vesk_passport_canonical(t.data(), t.size(), buf.data(), expect.size()), n);
    EXPECT_EQ(buf, expect + "####");
    // A failure writes nothing, whatever the buffer.
    std::string bad = R"({"x":0.00001})";
    std::string untouched(64, '#');
    EXPECT_EQ(vesk_passport_canonical(bad.data(), bad.size(), untouched.data(), untouched.size()), -1);
    EXPECT_EQ(untouched, std::string(64, '#'));
}

// Each byte string has exactly one accepted spelling: padding, the '+' and '/' of the standard
// alphabet, and spare bits other than zero are refused.
TEST(PassportSignature, Base64url) {
    auto dec = [](const char* t) { return passport::b64url_decode(t); };
    EXPECT_EQ(dec(""), std::vector<std::uint8_t>{});
    // Q is 16, 010000, so "QQ" is 01000001 and four zero bits, the byte 'A'. R is 17, which leaves
    // 0001 in the spare bits and makes the next line fail.
    EXPECT_EQ(dec("QQ"), std::vector<std::uint8_t>{'A'});
    EXPECT_FALSE(dec("QR"));  // spare bits set
    EXPECT_EQ(dec("QUI"), (std::vector<std::uint8_t>{'A', 'B'}));
    EXPECT_FALSE(dec("QUJ"));
    EXPECT_EQ(dec("QUJD"), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
    EXPECT_EQ(dec("A"), std::vector<std::uint8_t>{});  // six spare zero bits
    EXPECT_FALSE(dec("B"));
    EXPECT_FALSE(dec("QQ=="));
    EXPECT_FALSE(dec("Q+"));
    EXPECT_FALSE(dec("Q/"));
    // The two characters special to this alphabet: 62, 63 and 60 give 111110 111111 111100, that
    // is fb, ff and two zero bits.
    EXPECT_EQ(dec("-_8"), (std::vector<std::uint8_t>{0xfb, 0xff}));
    EXPECT_EQ(dec(std::string(43, 'A').c_str())->size(), 32u);
    // 86 characters leave four spare bits, so the last can't be '_', whose bits are all ones. 'w'
    // is 48, 110000, and ends in four zeros.
    EXPECT_EQ(dec(std::string(86, '_').substr(0, 85).append("w").c_str())->size(), 64u);
}

// parse_signature runs on its own here, without validation before it, so it has to cope with
// members that are missing or of the wrong type.
TEST(PassportSignature, ParseSignatureMembers) {
    // Wraps the raw value in a root with no other member and reduces the result to one word or to
    // the first message.
    auto sig_error = [](const std::string& raw) -> std::string {
        auto root = passport::parse(R"({"signature":)" + raw + "}");
        if (!root) return "<json>";
        auto r = passport::parse_signature(root.value());
        if (r) return r.value() ? "signed" : "unsigned";
        EXPECT_EQ(r.error().kind, PassportError::Kind::Signature);
        return r.error().messages.at(0);
    };
    const std::string k43 = std::string(42, 'A') + "A", v86 = std::string(85, 'A') + "A";
    EXPECT_EQ(sig_error("null"), "unsigned");
    EXPECT_EQ(sig_error("7"), "signature must be null or an object");
    EXPECT_EQ(sig_error(R"({"alg":"ED25519"})"), "signature.alg must be 'ed25519'");
    EXPECT_EQ(sig_error(R"({"alg":"ed25519"})"), "signature.public_key is not base64url");
    EXPECT_EQ(sig_error(R"({"alg":"ed25519","public_key":")" + std::string(42, 'A') + "B\"}"),
              "signature.public_key is not base64url");
    EXPECT_EQ(sig_error(R"({"alg":"ed25519","public_key":")" + k43 + R"(","value":1})"),
              "signature.value is not base64url");
    // "AAAA" is proper base64url but decodes to 3 bytes, so spelling and length fail with
    // different messages.
    EXPECT_EQ(sig_error(R"({"alg":"ed25519","public_key":"AAAA","value":")" + v86 + "\"}"),
              "signature.public_key must decode to 32 bytes");
    EXPECT_EQ(sig_error(R"({"alg":"ed25519","public_key":")" + k43 + R"(","value":"AAAA"})"),
              "signature.value must decode to 64 bytes");
    // An extra member is ignored here, whereas validate reports it as an unknown field.
    EXPECT_EQ(sig_error(R"({"alg":"ed25519","public_key":")" + k43 + R"(","value":")" + v86 +
                        R"(","extra":[]})"),
              "signed");
    auto none = passport::parse("{}");
    ASSERT_TRUE(none);
    // A root without the member counts as unsigned, the same as null. Validation is stricter and
    // wants it to be present.
    auto r = passport::parse_signature(none.value());
    ASSERT_TRUE(r);
    EXPECT_FALSE(r.value());
}

std::string b64url(const std::uint8_t* data, std::size_t len) {
    // The length from the macro includes the terminating NUL that sodium_bin2base64 writes, so the
    // string has room for it and is cut back afterwards: 32 bytes end as 43 characters, 64 bytes
    // as 86.
    std::string out(sodium_base64_ENCODED_LEN(len, sodium_base64_VARIANT_URLSAFE_NO_PADDING), '\0');
    sodium_bin2base64(out.data(), out.size(), data, len, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Signs the canonical text of `doc` with a key made here, and returns the
// passport with its signature object.
struct Signed {
    Doc doc;
    // The two texts are kept apart from the document so that a test can pair the key of one signer
    // with the signature of another.
    std::string key_b64, sig_b64;
};

// Signs whatever canonical text the document has, without validating it. The document is taken by
// value, so the caller's copy stays unsigned.
Signed sign(Doc doc, std::uint8_t seed_byte = 7) {
    std::uint8_t seed[32], pk[32], sk[64], sig[64];
    // The seed is fixed by seed_byte, so each run makes the same key and failures can be repeated;
    // another seed_byte gives another signer. The sum wraps at 256 through the cast.
    for (int i = 0; i < 32; ++i) seed[i] = static_cast<std::uint8_t>(seed_byte + 13 * i);
    crypto_sign_seed_keypair(pk, sk, seed);
    std::string text = doc.text();
    // First call for the length, second to fill a buffer of exactly that size.
    std::int64_t n = vesk_passport_canonical(text.data(), text.size(), nullptr, 0);
    EXPECT_GT(n, 0);
    std::string canon(static_cast<std::size_t>(n), '\0');
    EXPECT_EQ(vesk_passport_canonical(text.data(), text.size(), canon.data(), canon.size()), n);
    // The signed bytes don't include the signature member, so putting the signature into the
    // document below doesn't change what was signed.
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const std::uint8_t*>(canon.data()),
                         canon.size(), sk);
    Signed s{doc, b64url(pk, 32), b64url(sig, 64)};
    s.doc.set("signature", R"({"alg":"ed25519","public_key":")" + s.key_b64 + R"(","value":")" +
                               s.sig_b64 + "\"}");
    return s;
}

int32_t verify(const std::string& t) { return vesk_passport_verify(t.data(), t.size()); }

// verify gives only a code, so tests that care about the reason read the first message here;
// success gives an empty string.
std::string verify_message(const std::string& t) {
    auto root = passport::parse(t);
    if (!root) return "<json>";
    auto st = passport::verify_document(root.value());
    return st ? "" : st.error().messages.at(0);
}

class PassportVerify : public ::testing::Test {
protected:
    // sodium_init returns 0 the first time and 1 when it has already run; only a negative result
    // is a failure. It runs once, before the first test of the suite signs anything.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
};

TEST_F(PassportVerify, SignedHereVerifies) {
    Signed s = sign(valid());
    std::string t = s.doc.text();
    EXPECT_EQ(vesk_passport_validate(t.data(), t.size(), nullptr), 0);
    EXPECT_EQ(verify(t), 0);
    EXPECT_EQ(verify_message(t), "");

    // Spacing, member order and number notation do not matter.
    std::string spaced;
    // Space may be added only between tokens. The created time contains colons, and a change
    // inside that string would alter the content. Looking back one character for a backslash is
    // enough here, because this text contains none.
    bool in_string = false;
    for (std::size_t i = 0; i < t.size(); ++i) {
        char c = t[i];
        spaced += c;
        if (c == '"' && (i == 0 || t[i - 1] != '\\')) in_string = !in_string;
        if (!in_string && (c == ',' || c == ':' || c == '{')) spaced += "\r\n \t";
    }
    EXPECT_EQ(verify(spaced), 0);
    // Filling a new Doc from the back reverses the root members, which puts the signature first.
    Doc reordered;
    for (auto it = s.doc.members.rbegin(); it != s.doc.members.rend(); ++it)
        reordered.set(it->first, it->second);
    EXPECT_EQ(verify(reordered.text()), 0);
    // Three spellings of 1.4, together with 33.0 for 33 and a new member order inside lens;
    // canonical text brings them back to the signed bytes.
    for (const char* aperture : {"1.40", "14e-1", "0.14E1"}) {
        Doc d = s.doc;
        d.set("lens", std::string(R"({"aperture":)") + aperture +
                          R"(,"model":"XF 33mm","focal_length_mm":33.0})");
        EXPECT_EQ(verify(d.text()), 0) << aperture;
    }
    // Content changes that keep the passport valid.
    Doc changed = s.doc;
    // The change is tiny but keeps its digits in canonical text, so the signed bytes differ.
    changed.set("lens", R"({"model":"XF 33mm","focal_length_mm":33,"aperture":1.40000001})");
    EXPECT_EQ(verify(changed.text()), 1);
    EXPECT_EQ(verify_message(changed.text()), "signature does not verify");
    changed = s.doc;
    // Null and an empty string are both allowed as serial, yet they are different content to the
    // signature.
    changed.set("body", R"({"make":"Fujifilm","model":"X-T5","firmware":"2.10","serial":""})");
    EXPECT_EQ(verify(changed.text()), 1);
    // A member added inside a patch.
    changed = s.doc;
    std::string p0 = kPatch0;
    // Position 1 is just behind the opening brace, so the new member comes first. Validation
    // already refuses it as an unknown field.
    p0.insert(1, R"("note":"x",)");
    changed.set("patches", patches({p0, kPatch1, kPatch2}));
    EXPECT_EQ(verify(changed.text()), 1);
    // A key from another signer.
    Signed other = sign(valid(), 99);
    changed = s.doc;
    // The key is genuine and well formed but didn't make this signature.
    changed.set("signature", R"({"alg":"ed25519","public_key":")" + other.key_b64 +
                                 R"(","value":")" + s.sig_b64 + "\"}");
    EXPECT_EQ(verify(changed.text()), 1);
}

TEST_F(PassportVerify, EveryOneByteChangeFails) {
    Signed s = sign(valid());
    const std::string t = s.doc.text();
    // Without this the loop would prove nothing, since changes to a text that already fails would
    // fail too.
    ASSERT_EQ(verify(t), 0);
    for (std::size_t i = 0; i < t.size(); ++i) {
        // 0x01 moves a character to its neighbour, such as '4' to '5', and 0x20 swaps the case of
        // a letter. The result may be 1 or 2, depending on whether the text still parses, so the
        // loop only asks for a code other than 0.
        for (unsigned char flip : {0x01, 0x20}) {
            std::string bad = t;
            bad[i] = static_cast<char>(static_cast<unsigned char>(bad[i]) ^ flip);
            EXPECT_NE(verify(bad), 0) << "byte " << i << " '" << t[i] << "' ^ " << int(flip);
        }
    }
}

TEST_F(PassportVerify, FailuresCollapseIntoOne) {
    // Unsigned passport that validates.
    EXPECT_EQ(verify(valid().text()), 1);
    // An unsigned passport is a valid one, yet verify returns 1, so a caller can't tell it from a
    // bad signature by the code alone.
    EXPECT_EQ(verify_message(valid().text()), "unsigned passport");
    // Invalid passports report their validation error first.
    Signed s = sign(valid());
    Doc bad = s.doc;
    bad.set("version", R"("0.2.0")");
    EXPECT_EQ(verify(bad.text()), 1);
    // The signature no longer fits this content either, but the validation message is the one
    // reported.
    EXPECT_EQ(verify_message(bad.text()), "version must be '0.1.0'");
    // 43 characters ending in B: right form, spare bits set.
    bad = s.doc;
    std::string k = s.key_b64;
    k.back() = 'B';
    bad.set("signature",
            R"({"alg":"ed25519","public_key":")" + k + R"(","value":")" + s.sig_b64 + "\"}");
    // Validation looks at length and alphabet only, so it accepts this key; the decoding done by
    // verify then refuses it.
    EXPECT_EQ(messages(bad.text()), std::vector<std::string>{});
    EXPECT_EQ(verify(bad.text()), 1);
    EXPECT_EQ(verify_message(bad.text()), "signature.public_key is not base64url");
    // A value that validates but cannot be canonicalised: signed or not, no verdict.
    Doc tiny = valid().set(
        "patches",
        patches({R"({"id":"P01","name":"n","reference_lab":[50,0.00001,0],"measured_lab":[50,0.00001,0],"delta_e":0})"}));
    // Reference and measured values are equal, so the distance is 0 and the summary must say so
    // for the passport to be valid.
    tiny.set("delta_e", R"({"method":"CIE76","avg":0,"max":0})");
    EXPECT_EQ(messages(tiny.text()), std::vector<std::string>{});
    // Borrows a well-formed signature made for another document. It is never compared: the
    // canonical text fails first, as the message below shows.
    tiny.set("signature", s.doc.members.back().second);
    EXPECT_EQ(verify(tiny.text()), 1);
    EXPECT_EQ(verify_message(tiny.text()),
              "number 0.00001 needs exponent form; v0 canonical range is 1e-4..1e9");
    std::string tt = tiny.text();
    EXPECT_EQ(vesk_passport_canonical(tt.data(), tt.size(), nullptr, 0), -1);
}

// Reentrant: many threads at once give the serial results.
TEST_F(PassportVerify, ManyThreadsAtOnce) {
    const std::string good = sign(valid()).doc.text();
    std::string bad = good;
    // Turns "X-T5" into "X_T5": still a non-empty model name, so the passport stays valid and only
    // the signature fails.
    bad[bad.find("X-T5") + 1] = '_';
    const std::string texts[] = {good, bad, valid().text()};
    int expect[3], valid_code[3];
    for (int i = 0; i < 3; ++i) {
        // The expected codes come from a single thread, before the others start.
        expect[i] = verify(texts[i]);
        valid_code[i] = vesk_passport_validate(texts[i].data(), texts[i].size(), nullptr);
    }
    ASSERT_EQ(expect[0], 0);
    ASSERT_EQ(expect[1], 1);
    std::vector<std::thread> threads;
    // One slot per thread, written by that thread alone and read after the joins, so no lock is
    // needed.
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            for (int k = 0; k < 3; ++k) {
                // Starting at t, each thread goes through the three texts in a different rotation,
                // so different texts are handled at the same time.
                const std::string& x = texts[(t + k) % 3];
                if (verify(x) != expect[(t + k) % 3]) ++wrong[t];
                double out[3];
                if (vesk_passport_validate(x.data(), x.size(), out) != valid_code[(t + k) % 3])
                    ++wrong[t];
            }
        });
    // The threads refer to local variables of this test, so they must end before those are read or
    // go away.
    for (auto& th : threads) th.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
}

}  // namespace
