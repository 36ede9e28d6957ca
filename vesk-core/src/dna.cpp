/*
 * Reduces a cube to a row of numbers, reads the same row from a stored JSON record, and ranks
 * stored records by their distance to a query. Dna::from_cube gets its figures from dna::analyze,
 * while Dna::from_json takes them from named members. Both must fill `features` in the same slot
 * order, because match_look compares slot with slot and knows nothing of their meaning.
 * write_matches then turns the ranking into JSON, with write_distance laying out the numbers.
 */
#include "dna.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "color.h"
#include "fit.h"

namespace vesk {

namespace {

// The expected count is appended last, so a 17-point cube reads "LUT has 17 neutral points,
// expected 33".
std::string count_message(const char* head, std::size_t n, const char* tail) {
    std::string s = head;
    json::write_uint(s, n);
    s += tail;
    json::write_uint(s, Dna::kNeutralPoints);
    return s;
}

double luma(const std::array<double, 3>& c) noexcept { return color::luma(c[0], c[1], c[2]); }

}  // namespace

namespace dna {

ToneAnalysis analyze(const Cube& cube) {
    ToneAnalysis a;
    a.neutral = fit::neutral_curve(cube);
    // An empty curve leaves both points at 0 so that the analysis still returns; from_cube turns
    // such a cube down by its row count.
    if (!a.neutral.empty()) {
        a.black_point = a.neutral.front()[4];
        a.white_point = a.neutral.back()[4];
    }
    auto grey = [&](double v) { return cube.sample({v, v, v}); };
    a.mid_18 = grey(0.18);
    a.mid_18_lum = luma(a.mid_18);
    // Output change over an input step of 0.1, so a cube that leaves greys unchanged gives a slope
    // of 1.
    a.shadow_slope = (grey(0.15)[0] - grey(0.05)[0]) / 0.1;
    a.highlight_slope = (grey(0.95)[0] - grey(0.85)[0]) / 0.1;

    static constexpr std::array<std::array<double, 3>, 6> kTests = {{
        {0.8, 0.05, 0.05},
        {0.05, 0.8, 0.05},
        {0.05, 0.05, 0.8},
        {0.05, 0.8, 0.8},
        {0.8, 0.05, 0.8},
        {0.8, 0.8, 0.05},
    }};
    auto spread = [](const std::array<double, 3>& c) {
        return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]});
    };
    double sum = 0;
    // Each input has a spread of 0.75, so an output spread of 0.9 counts as a gain of 1.2. A NaN
    // spread makes the whole mean NaN. It has to be set by hand, since std::max and std::min give
    // results that depend on where a NaN stands.
    for (const auto& in : kTests) {
        double s_in = spread(in);
        auto out = cube.sample(in);
        // An output channel that is not a number leaves the spread unknown.
        double s_out = std::isnan(out[0]) || std::isnan(out[1]) || std::isnan(out[2])
                           ? std::numeric_limits<double>::quiet_NaN()
                           : spread(out);
        sum += s_in == 0 ? 1.0 : s_out / s_in;
    }
    a.saturation_gain = sum / 6.0;

    // Least-squares slope of log(y) against log(x) for a line through the origin, that is, the
    // exponent in y = x^gamma. A single row with x = 0.5 and y = 0.25 gives 2. The limits keep x
    // away from 0, where the log is infinite, and from 1, where it is 0 and carries no
    // information; the test on y also drops NaN.
    double sxy = 0, sxx = 0;
    for (const auto& row : a.neutral) {
        double x = row[0], y = row[4];
        if (x >= 0.05 && x <= 0.95 && y > 0.0001) {
            double lx = std::log(x);
            sxy += lx * std::log(y);
            sxx += lx * lx;
        }
    }
    if (sxx != 0) a.gamma_fit = sxy / sxx;
    return a;
}

// Accepts null so that callers can pass a lookup result straight in. An absent member, a wrong
// type and a non-finite number all end in the same message.
Result<double> num(const json::Value* value, std::string_view name) {
    if (value != nullptr && value->is_number()) {
        double d = value->to_double();
        if (std::isfinite(d)) return d;
    }
    return Err{"DNA missing finite " + std::string(name)};
}

}  // namespace dna

Result<Dna> Dna::from_cube(const Cube& cube, std::string name, std::string file) {
    ToneAnalysis a = dna::analyze(cube);
    // The row count must be settled first, because the last loop indexes kNeutralPoints rows
    // without checking. Likewise gamma_fit is tested before it is dereferenced.
    if (a.neutral.size() != kNeutralPoints)
        return Err{count_message("LUT has ", a.neutral.size(), " neutral points, expected ")};
    if (!a.gamma_fit) return Err{std::string("gamma fit unavailable; LUT is not display-referred")};
    Dna d;
    d.name = std::move(name);
    d.file = std::move(file);
    d.features[0] = a.black_point;
    d.features[1] = a.white_point;
    d.features[2] = a.mid_18_lum;
    d.features[3] = *a.gamma_fit;
    d.features[4] = a.shadow_slope;
    d.features[5] = a.highlight_slope;
    d.features[6] = a.saturation_gain;
    // The largest gap of red or blue from green along the grey axis: a row of 0.52, 0.50, 0.47
    // counts as 0.03. A NaN gap never replaces the value held so far.
    double cast = 0;
    for (const auto& row : a.neutral) {
        double c = std::max(std::fabs(row[1] - row[2]), std::fabs(row[3] - row[2]));
        if (c > cast) cast = c;
    }
    d.features[7] = cast;
    for (std::size_t i = 0; i < kNeutralPoints; ++i) d.features[8 + i] = a.neutral[i][4];
    return d;
}

Result<Dna> Dna::from_json(const json::Value& value) {
    Dna d;
    // The manifest name wins; the title is used when that name is absent or not a string. Having
    // neither is an error, whereas a missing file just leaves `file` empty.
    const json::Value* name = json::pointer(value, "/source/manifest/name");
    if (name == nullptr || !name->is_string()) name = json::pointer(value, "/source/title");
    if (name == nullptr || !name->is_string()) return Err{std::string("DNA missing source name")};
    d.name = name->as_string();
    const json::Value* file = json::pointer(value, "/source/file");
    if (file != nullptr && file->is_string()) d.file = file->as_string();

    const json::Value* tone = value.find("tone");
    if (tone == nullptr || !tone->is_object()) return Err{std::string("DNA missing tone")};
    const json::Value* neutral = tone->find("neutral");
    if (neutral == nullptr || !neutral->is_array())
        return Err{std::string("DNA missing tone.neutral")};
    // This check is what allows points[i] to be indexed for every i below kNeutralPoints further
    // down.
    if (neutral->as_array().size() != kNeutralPoints)
        return Err{count_message("DNA tone.neutral has ", neutral->as_array().size(),
                                 " points, expected ")};

    // Ties each slot number to its JSON value and its label for errors. The numbers must match the
    // slots from_cube writes; a failed lookup is stored as null and reported by num.
    struct Field {
        std::size_t index;
        const json::Value* value;
        const char* name;
    };
    const Field fields[] = {
        {0, tone->find("black_point"), "tone.black_point"},
        {1, tone->find("white_point"), "tone.white_point"},
        {2, tone->find("mid_18_lum"), "tone.mid_18_lum"},
        {3, tone->find("gamma_fit"), "tone.gamma_fit"},
        {4, tone->find("shadow_slope"), "tone.shadow_slope"},
        {5, tone->find("highlight_slope"), "tone.highlight_slope"},
        {6, json::pointer(value, "/color/saturation_gain"), "color.saturation_gain"},
        {7, tone->find("max_neutral_cast"), "tone.max_neutral_cast"},
    };
    for (const Field& f : fields) {
        auto v = dna::num(f.value, f.name);
        if (!v) return Err{v.error()};
        d.features[f.index] = *v;
    }
    const auto& points = neutral->as_array();
    for (std::size_t i = 0; i < kNeutralPoints; ++i) {
        std::string label = "tone.neutral[";
        json::write_uint(label, i);
        label += "].lum";
        auto v = dna::num(points[i].find("lum"), label);  // null for a non-object
        if (!v) return Err{v.error()};
        d.features[8 + i] = *v;
    }
    return d;
}

namespace dna {

// Scales every feature by its spread over the library, then takes the Euclidean distance. The
// query does not enter the mean or deviation. With library values 1 and 3 the deviation is 1, so a
// query value of 4 adds 9 to the first look's sum and 1 to the second's.
std::vector<LookMatch> match_look(const Dna& query, const std::vector<Dna>& looks) {
    std::vector<LookMatch> out;
    if (looks.empty()) return out;
    const double n = static_cast<double>(looks.size());
    std::array<double, Dna::kFeatures> mean{}, sd{};
    for (std::size_t j = 0; j < Dna::kFeatures; ++j) {
        double sum = 0;
        for (const Dna& l : looks) sum += l.features[j];
        mean[j] = sum / n;
        double sq = 0;
        for (const Dna& l : looks) {
            double d = l.features[j] - mean[j];
            sq += d * d;
        }
        sd[j] = std::sqrt(sq / n);
    }
    out.reserve(looks.size());
    for (const Dna& l : looks) {
        double sum = 0;
        for (std::size_t j = 0; j < Dna::kFeatures; ++j) {
            // A feature that hardly varies in the library cannot tell looks apart, and dividing by
            // its deviation would swamp the rest. The negated test also skips a NaN deviation.
            if (!(sd[j] > 1e-9)) continue;
            double z = (query.features[j] - l.features[j]) / sd[j];
            sum += z * z;
        }
        out.push_back({l.name, l.file, std::sqrt(sum)});
    }
    // Ascending distance; distances that are equal or cannot be ordered (a
    // NaN against anything) fall back to the file bytes, and otherwise the
    // library order stays. With NaN about, that rule need not be a strict
    // weak order, so a plain stable merge sort does the work: it stays in
    // bounds and terminates whatever the comparisons say.
    auto before = [](const LookMatch& a, const LookMatch& b) {
        if (a.distance < b.distance) return true;
        if (b.distance < a.distance) return false;
        return std::string_view(a.file) < std::string_view(b.file);
    };
    std::vector<LookMatch> buf(out.size());
    // Merges sorted runs of `width` into runs twice as long, so five matches take passes of width
    // 1, 2 and 4. std::min clips the last runs, and a run with no partner is just moved across.
    // The right-hand item goes first only when it is strictly before the left one, which keeps the
    // sort stable. Each pass fills all of `buf`, so the swap hands a complete list to the next
    // pass.
    for (std::size_t width = 1; width < out.size(); width *= 2) {
        for (std::size_t lo = 0; lo < out.size(); lo += 2 * width) {
            std::size_t mid = std::min(lo + width, out.size());
            std::size_t hi = std::min(lo + 2 * width, out.size());
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi)
                buf[k++] = std::move(before(out[j], out[i]) ? out[j++] : out[i++]);
            while (i < mid) buf[k++] = std::move(out[i++]);
            while (j < hi) buf[k++] = std::move(out[j++]);
        }
        out.swap(buf);
    }
    return out;
}

void write_distance(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return;
    }
    char buf[64];
    // With no precision given, to_chars yields the shortest digits that read back exactly; the
    // rest of the function only lays those digits out again.
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
    if (sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    std::size_t e = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e))
        if (c != '.') digits += c;
    std::string_view es = sci.substr(e + 1);
    // from_chars does not accept a leading '+', which to_chars writes for exponents of zero and
    // above.
    if (es.front() == '+') es.remove_prefix(1);
    int exp = 0;
    std::from_chars(es.data(), es.data() + es.size(), exp);
    // point: the value is 0.DIGITS x 10^point
    const int k = static_cast<int>(digits.size());
    // 1500 has digits "15" and point 4, so it is padded to "1500.0"; 1.25 has point 1 and splits
    // into "1.25"; 0.00125 has point -2 and gets two zeros after "0.". Outside these ranges the
    // exponent form is used, from 1e16 upwards and below 1e-5, and point - 1 restores the exponent
    // for one leading digit.
    const int point = exp + 1;
    if (k <= point && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(point - k), '0');
        out += ".0";
    } else if (0 < point && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    } else if (-5 < point && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out += digits[0];
        if (k > 1) {
            out += '.';
            out.append(digits, 1, std::string::npos);
        }
        out += 'e';
        json::write_int(out, point - 1);
    }
}

// An empty list gives "[]". File and name go through json::write_string for escaping, while the
// distance is appended bare because it is a number or null.
std::string write_matches(const std::vector<LookMatch>& matches) {
    std::string out = "[";
    for (std::size_t i = 0; i < matches.size(); ++i) {
        if (i) out += ',';
        out += "{\"distance\":";
        write_distance(out, matches[i].distance);
        out += ",\"file\":";
        json::write_string(out, matches[i].file);
        out += ",\"name\":";
        json::write_string(out, matches[i].name);
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace dna
}  // namespace vesk
