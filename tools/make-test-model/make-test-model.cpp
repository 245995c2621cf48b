// Writes a legacy-ggml whisper model whose decoder ignores the audio and
// emits a fixed script of timed segments, so the real whisper program can be
// exercised end to end with known output and no real weights.
//
// How the script is encoded: every decoder attention and positional weight is
// zero, so the output at each step depends only on the last token. Each token
// of the script gets a distinct row of a 64x64 Hadamard matrix as embedding
// (first 64 dimensions of the state, the rest zero); the first decoder MLP
// maps "row of X" to "row of the token after X". Tied output embeddings then
// give the successor the top logit and every other token 0.
//
// --shape writes the real dimensions of a released model instead of the tiny
// default. Dense F16 compute does not depend on the values, so such a model
// costs the tool what the real one does while still speaking the script.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

static_assert(std::endian::native == std::endian::little,
              "the ggml container is little-endian and is written as raw memory");

namespace {

// The script lives in a 64-dimensional subspace: the Hadamard size fixes the
// token budget whatever the model's width.
constexpr int kScriptDims = 64;
constexpr int kAudioCtx = 1500;
constexpr int kTextCtx = 448;
constexpr int kFft = 201;

// Row 0 of the Hadamard matrix is constant, which layer norm maps to zero.
constexpr int kMaxScriptTokens = kScriptDims - 1;

// The decoder's own limit on where the first timestamp may fall.
constexpr int kMaxFirstStartMs = 1000;
constexpr int kTsStepMs = 20;

struct Shape {
    std::string_view name;
    int state, heads, audio_layers, text_layers, mels, vocab;
    // Ids per script text token, all with the same text and embedding: beam
    // search then finds enough equally good hypotheses to keep every beam on
    // the script, so spare beams cost what they would on real speech.
    int aliases;
};

constexpr Shape kTestShape{"test", kScriptDims, 1, 1, 1, 80, 51865, 1};
constexpr std::array<Shape, 8> kShapes = {{
    // The tiny test model with v3's 128 mel bins and vocabulary: cheap enough
    // for a test of what v3 changes.
    {"test-v3", kScriptDims, 1, 1, 1, 128, 51866, 1},
    {"tiny", 384, 6, 4, 4, 80, 51865, 3},
    {"base", 512, 8, 6, 6, 80, 51865, 3},
    {"small", 768, 12, 12, 12, 80, 51865, 3},
    {"medium", 1024, 16, 24, 24, 80, 51865, 3},
    {"large-v3", 1280, 20, 32, 32, 128, 51866, 3},
    {"large-v3-turbo", 1280, 20, 32, 4, 128, 51866, 3},
    {"large-turbo", 1280, 20, 32, 4, 128, 51866, 3},  // the catalogue's name for it
}};

// Special token ids as the loader derives them from n_vocab: one language
// more (v3's "yue") shifts every id after the language tokens by one.
struct Tokens {
    int eot = 50257, sot = 50258, translate, transcribe, beg, languages;
    explicit Tokens(int vocab) {
        languages = vocab - 51765 - 1;
        const int dt = languages - 98;
        translate = 50357 + dt;
        transcribe = 50358 + dt;
        beg = 50363 + dt;  // <|0.00|>; one timestamp token per 20 ms
    }
    int max_ts_ms(int vocab) const { return (vocab - 1 - beg) * kTsStepMs; }  // 30 s: one window
};

constexpr int kTextVocab = 50257;  // stored entries; the loader adds the control tokens

// Whisper's language order; a language token is sot + 1 + index.
constexpr std::array<std::string_view, 100> kLanguages = {
    "en", "zh", "de", "es", "ru", "ko", "fr", "ja", "pt", "tr", "pl", "ca", "nl",
    "ar", "sv", "it", "id", "hi", "fi", "vi", "he", "uk", "el", "ms", "cs", "ro",
    "da", "hu", "ta", "no", "th", "ur", "hr", "bg", "lt", "la", "mi", "ml", "cy",
    "sk", "te", "fa", "lv", "bn", "sr", "az", "sl", "kn", "et", "mk", "br", "eu",
    "is", "hy", "ne", "mn", "bs", "kk", "sq", "sw", "gl", "mr", "pa", "si", "km",
    "sn", "yo", "so", "af", "oc", "ka", "be", "tg", "sd", "gu", "am", "yi", "lo",
    "uz", "fo", "ht", "ps", "tk", "nn", "mt", "sa", "lb", "my", "bo", "tl", "mg",
    "as", "tt", "haw", "ln", "ha", "ba", "jw", "su", "yue"};

struct Segment {
    int start_ms;
    int end_ms;
    std::string text;
};

struct Options {
    std::string out_path;
    Shape shape = kTestShape;
    std::string language = "en";
    std::vector<Segment> segments;
};

std::string ms_str(int ms) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%d.%02d", ms / 1000, (ms % 1000) / 10);
    return buf;
}

// Parses non-negative decimal seconds into exact milliseconds, refusing
// anything that is not a whole number of milliseconds.
std::optional<int> parse_seconds(std::string_view s) {
    if (s.empty()) return std::nullopt;
    long long whole = 0;
    std::size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
        whole = whole * 10 + (s[i] - '0');
        if (whole > 100000) return std::nullopt;
    }
    if (i == 0) return std::nullopt;
    int frac_ms = 0;
    if (i < s.size()) {
        if (s[i] != '.' || i + 1 == s.size()) return std::nullopt;
        int scale = 100;
        for (++i; i < s.size(); ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            if (scale == 0) {
                if (s[i] != '0') return std::nullopt;
            } else {
                frac_ms += (s[i] - '0') * scale;
                scale /= 10;
            }
        }
    }
    return static_cast<int>(whole * 1000 + frac_ms);
}

std::expected<Segment, std::string> parse_segment(std::string_view arg) {
    const auto colon = arg.find(':');
    if (colon == std::string_view::npos)
        return std::unexpected("expected START-END:TEXT");
    const auto times = arg.substr(0, colon);
    const auto dash = times.find('-');
    if (dash == std::string_view::npos)
        return std::unexpected("expected START-END before ':'");
    const auto start = parse_seconds(times.substr(0, dash));
    const auto end = parse_seconds(times.substr(dash + 1));
    if (!start || !end)
        return std::unexpected("times must be decimal seconds to at most 3 decimals, e.g. 2.02");
    return Segment{*start, *end, std::string(arg.substr(colon + 1))};
}

// Splits " " + text before every space that follows a non-space, so the
// pieces concatenate back to exactly what whisper prints, one token per word.
std::vector<std::string> split_words(const std::string& text) {
    const std::string full = " " + text;
    std::vector<std::string> pieces;
    std::size_t begin = 0;
    for (std::size_t i = 1; i < full.size(); ++i) {
        if (full[i] == ' ' && full[i - 1] != ' ') {
            pieces.push_back(full.substr(begin, i - begin));
            begin = i;
        }
    }
    pieces.push_back(full.substr(begin));
    return pieces;
}

// A script's token chain: which token follows which, and the text tokens'
// strings by vocab id.
struct Plan {
    std::map<int, int> next;          // token -> token that must follow it
    std::vector<int> embedded;        // tokens that need an embedding row
    std::map<int, std::string> text;  // vocab id -> piece
    std::map<int, std::vector<int>> aliases;  // token -> further ids sharing its text and row
    int language_token = 0;
};

std::expected<Plan, std::string> make_plan(const Options& opt) {
    const Shape& shape = opt.shape;
    const Tokens tok(shape.vocab);
    const int max_ts_ms = tok.max_ts_ms(shape.vocab);
    const auto& segs = opt.segments;
    for (std::size_t i = 0; i < segs.size(); ++i) {
        const auto& s = segs[i];
        const std::string where = "segment " + std::to_string(i + 1) + ": ";
        if (s.start_ms % kTsStepMs != 0 || s.end_ms % kTsStepMs != 0)
            return std::unexpected(where + "times must be multiples of 0.02 s");
        if (s.end_ms <= s.start_ms)
            return std::unexpected(where + "end must be after start");
        if (s.end_ms > max_ts_ms)
            return std::unexpected(where + "end must be at most 30.00 s (one window)");
        if (i == 0 && s.start_ms > kMaxFirstStartMs)
            return std::unexpected(where + "the first segment must start by 1.00 s");
        // Equal times would need one timestamp token with two successors.
        if (i > 0 && s.start_ms <= segs[i - 1].end_ms)
            return std::unexpected(where + "starts at " + ms_str(s.start_ms) +
                                   " s; must start at least 0.02 s after the previous end (" +
                                   ms_str(segs[i - 1].end_ms) + " s)");
        if (s.text.find_first_not_of(' ') == std::string::npos)
            return std::unexpected(where + "text is empty");
        // whisper's JSON writer escapes only quotes and backslashes.
        for (char ch : s.text)
            if (const auto c = static_cast<unsigned char>(ch); c < 0x20 || c == 0x7f)
                return std::unexpected(where + "text contains a control character");
    }

    const auto lang = std::ranges::find(kLanguages, opt.language);
    const auto lang_index = static_cast<int>(lang - kLanguages.begin());
    if (lang == kLanguages.end() || lang_index >= tok.languages)
        return std::unexpected("unknown language code '" + opt.language + "'" +
                               (lang == kLanguages.end() ? "" : " for shape " + std::string(shape.name)));

    Plan plan;
    plan.language_token = tok.sot + 1 + lang_index;
    auto ts_token = [&](int ms) { return tok.beg + ms / kTsStepMs; };

    // The prompt ends in the task token, so both tasks lead into the script;
    // sot -> language makes auto-detection pick the chosen language.
    std::vector<int> chain;
    const int first = ts_token(segs.front().start_ms);
    plan.next[tok.sot] = plan.language_token;
    plan.next[tok.transcribe] = first;
    plan.next[tok.translate] = first;

    int vocab_id = 1;  // id 0 holds the " " token the decoder requires
    std::vector<int> text_tokens;
    for (const auto& s : segs) {
        chain.push_back(ts_token(s.start_ms));
        for (auto& piece : split_words(s.text)) {
            plan.text[vocab_id] = std::move(piece);
            text_tokens.push_back(vocab_id);
            chain.push_back(vocab_id++);
        }
        chain.push_back(ts_token(s.end_ms));
    }
    chain.push_back(tok.eot);
    for (std::size_t i = 0; i + 1 < chain.size(); ++i) plan.next[chain[i]] = chain[i + 1];
    for (int t : text_tokens)
        for (int k = 1; k < shape.aliases; ++k) {
            plan.aliases[t].push_back(vocab_id);
            plan.text[vocab_id++] = plan.text[t];
        }

    plan.embedded = {tok.sot, plan.language_token, tok.transcribe, tok.translate};
    plan.embedded.insert(plan.embedded.end(), chain.begin(), chain.end());
    if (plan.embedded.size() > static_cast<std::size_t>(kMaxScriptTokens))
        return std::unexpected(
            "script needs " + std::to_string(plan.embedded.size()) +
            " tokens (one per word, two timestamps per segment, 5 fixed); the model holds at most " +
            std::to_string(kMaxScriptTokens));
    return plan;
}

std::uint16_t to_f16(float f) {
    const auto bits = std::bit_cast<std::uint32_t>(f);
    const std::uint16_t sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000);
    const int exp = static_cast<int>((bits >> 23) & 0xff) - 127 + 15;
    std::uint32_t mant = bits & 0x7fffff;
    if (exp <= 0) return sign;  // values this small are never written
    if (exp >= 31) return sign | 0x7c00;
    // Round to nearest even on the 13 dropped bits.
    std::uint32_t half = (static_cast<std::uint32_t>(exp) << 10) | (mant >> 13);
    const std::uint32_t rest = mant & 0x1fff;
    if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;
    return static_cast<std::uint16_t>(sign | half);
}

// Nonzero elements of a tensor by flat index; everything else is zero.
using Sparse = std::map<std::size_t, float>;

class Writer {
public:
    explicit Writer(std::ofstream& out) : out_(out) {}

    void i32(std::int32_t v) { raw(&v, sizeof v); }
    void u32(std::uint32_t v) { raw(&v, sizeof v); }
    void raw(const void* p, std::size_t n) { out_.write(static_cast<const char*>(p), static_cast<std::streamsize>(n)); }

    // ne is in ggml order: ne[0] is the contiguous dimension. A full-size
    // model is gigabytes of zeros, so only the nonzero elements are held.
    void tensor_f32(const std::string& name, std::vector<int> ne, const Sparse& data = {}) {
        header(name, ne, 0);
        elements<float>(count(ne), data, [](float f) { return f; });
    }
    void tensor_f16(const std::string& name, std::vector<int> ne, const Sparse& data = {}) {
        header(name, ne, 1);
        elements<std::uint16_t>(count(ne), data, to_f16);
    }
    void ones_f32(const std::string& name, int n) {
        header(name, {n}, 0);
        const std::vector<float> v(static_cast<std::size_t>(n), 1.0f);
        raw(v.data(), v.size() * sizeof(float));
    }

private:
    static std::size_t count(const std::vector<int>& ne) {
        std::size_t n = 1;
        for (int d : ne) n *= static_cast<std::size_t>(d);
        return n;
    }
    template <class T, class Conv>
    void elements(std::size_t n, const Sparse& data, Conv conv) {
        constexpr std::size_t kChunk = 1 << 16;
        std::vector<T> buf;
        for (std::size_t begin = 0; begin < n; begin += kChunk) {
            buf.assign(std::min(kChunk, n - begin), T{});
            for (auto it = data.lower_bound(begin); it != data.end() && it->first < begin + buf.size(); ++it)
                buf[it->first - begin] = conv(it->second);
            raw(buf.data(), buf.size() * sizeof(T));
        }
    }
    void header(const std::string& name, const std::vector<int>& ne, int type) {
        i32(static_cast<std::int32_t>(ne.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(type);
        for (int n : ne) i32(n);
        raw(name.data(), name.size());
    }
    std::ofstream& out_;
};

// Offset of element (row, col) in a row-major matrix of the given width.
std::size_t at(int row, int width, int col) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(col);
}

float hadamard(int row, int col) { return (std::popcount(static_cast<unsigned>(row & col)) & 1) ? -1.0f : 1.0f; }

// Weights of one transformer block that passes its input through unchanged
// except for what the caller puts in the MLP.
void write_block(Writer& w, const Shape& sh, const std::string& p, bool cross,
                 const Sparse& mlp0 = {}, const Sparse& mlp2 = {}) {
    const int n = sh.state;
    auto attn = [&](const std::string& a) {
        w.ones_f32(p + a + "_ln.weight", n);
        w.tensor_f32(p + a + "_ln.bias", {n});
        w.tensor_f16(p + a + ".query.weight", {n, n});
        w.tensor_f32(p + a + ".query.bias", {n});
        w.tensor_f16(p + a + ".key.weight", {n, n});
        w.tensor_f16(p + a + ".value.weight", {n, n});
        w.tensor_f32(p + a + ".value.bias", {n});
        w.tensor_f16(p + a + ".out.weight", {n, n});
        w.tensor_f32(p + a + ".out.bias", {n});
    };
    attn("attn");
    if (cross) attn("cross_attn");
    w.ones_f32(p + "mlp_ln.weight", n);
    w.tensor_f32(p + "mlp_ln.bias", {n});
    w.tensor_f16(p + "mlp.0.weight", {n, 4 * n}, mlp0);
    w.tensor_f32(p + "mlp.0.bias", {4 * n});
    w.tensor_f16(p + "mlp.2.weight", {4 * n, n}, mlp2);
    w.tensor_f32(p + "mlp.2.bias", {n});
}

bool write_model(const std::string& path, const Shape& sh, const Plan& plan) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    Writer w(out);
    const int n = sh.state;
    const int hidden = 4 * n;

    w.u32(0x67676d6c);
    for (int v : {sh.vocab, kAudioCtx, n, sh.heads, sh.audio_layers, kTextCtx, n, sh.heads, sh.text_layers,
                  sh.mels, 1})
        w.i32(v);

    // Mel filters: never reach the output, the encoder is cut off.
    w.i32(sh.mels);
    w.i32(kFft);
    const std::vector<float> filters(static_cast<std::size_t>(sh.mels) * kFft, 0.0f);
    w.raw(filters.data(), filters.size() * sizeof(float));

    w.i32(kTextVocab);
    for (int id = 0; id < kTextVocab; ++id) {
        const auto it = plan.text.find(id);
        const std::string tok = id == 0 ? " " : it != plan.text.end() ? it->second : "";
        w.u32(static_cast<std::uint32_t>(tok.size()));
        w.raw(tok.data(), tok.size());
    }

    std::map<int, int> row_of;
    for (int tok : plan.embedded) row_of.emplace(tok, static_cast<int>(row_of.size()) + 1);
    auto row = [&](int tok, int d) { return hadamard(row_of.at(tok), d); };

    // Layer norm over the whole state scales a ±1 row in the script's 64
    // dimensions by sqrt(n / 64), so a matching unit fires with 64 times that.
    const float fire = static_cast<float>(kScriptDims) * std::sqrt(static_cast<float>(n) / kScriptDims);

    // The MLP adds row(to) - row(from) to the residual row(from), leaving
    // exactly row(to): the successor gets the top logit, every other token 0.
    Sparse mlp0, mlp2;
    int unit = 0;
    for (const auto& [from, to] : plan.next) {
        for (int d = 0; d < kScriptDims; ++d) {
            mlp0[at(unit, n, d)] = row(from, d);
            if (const float diff = row(to, d) - row(from, d); diff != 0) mlp2[at(d, hidden, unit)] = diff / fire;
        }
        ++unit;
    }

    Sparse embedding;
    for (const auto& [tok, r] : row_of) {
        std::vector<int> ids{tok};
        if (const auto it = plan.aliases.find(tok); it != plan.aliases.end())
            ids.insert(ids.end(), it->second.begin(), it->second.end());
        for (int id : ids)
            for (int d = 0; d < kScriptDims; ++d) embedding[at(id, n, d)] = hadamard(r, d);
    }

    const std::string enc = "encoder.";
    w.tensor_f32(enc + "positional_embedding", {n, kAudioCtx});
    w.tensor_f16(enc + "conv1.weight", {3, sh.mels, n});
    w.tensor_f32(enc + "conv1.bias", {1, n});
    w.tensor_f16(enc + "conv2.weight", {3, n, n});
    w.tensor_f32(enc + "conv2.bias", {1, n});
    w.ones_f32(enc + "ln_post.weight", n);
    w.tensor_f32(enc + "ln_post.bias", {n});
    for (int l = 0; l < sh.audio_layers; ++l) write_block(w, sh, enc + "blocks." + std::to_string(l) + ".", false);

    const std::string dec = "decoder.";
    w.tensor_f32(dec + "positional_embedding", {n, kTextCtx});
    w.tensor_f16(dec + "token_embedding.weight", {n, sh.vocab}, embedding);
    w.ones_f32(dec + "ln.weight", n);
    w.tensor_f32(dec + "ln.bias", {n});
    write_block(w, sh, dec + "blocks.0.", true, mlp0, mlp2);
    for (int l = 1; l < sh.text_layers; ++l) write_block(w, sh, dec + "blocks." + std::to_string(l) + ".", true);

    out.close();
    return static_cast<bool>(out);
}

void usage(std::ostream& os) {
    os << "usage: make-test-model [--language CODE] [--shape NAME] OUT_PATH [START-END:TEXT ...]\n"
          "Writes a whisper model that transcribes any audio as the given\n"
          "segments (times in seconds, multiples of 0.02), repeated every 30 s.\n"
          "Default script: '0-2:Hello world.' '2.02-4:This is a test.'\n"
          "--language CODE: language that -l auto detects (default en).\n"
          "--shape NAME: the real dimensions of a released model, or test-v3 (the\n"
          "  tiny default with v3's mel bins and vocabulary):";
    for (const auto& sh : kShapes) os << " " << sh.name;
    os << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    bool have_out = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!options_done && (arg == "-h" || arg == "--help")) {
            usage(std::cout);
            return 0;
        }
        if (!options_done && arg == "--") {
            options_done = true;
        } else if (!options_done && arg == "--language") {
            if (i + 1 == argc) {
                std::cerr << "make-test-model: --language needs a value\n";
                return 2;
            }
            opt.language = argv[++i];
        } else if (!options_done && arg.starts_with("--language=")) {
            opt.language = std::string(arg.substr(11));
        } else if (!options_done && (arg == "--shape" || arg.starts_with("--shape="))) {
            std::string_view name;
            if (arg == "--shape") {
                if (i + 1 == argc) {
                    std::cerr << "make-test-model: --shape needs a value\n";
                    return 2;
                }
                name = argv[++i];
            } else {
                name = arg.substr(8);
            }
            const auto sh = std::ranges::find(kShapes, name, &Shape::name);
            if (sh == kShapes.end()) {
                std::cerr << "make-test-model: unknown shape '" << name << "'\n";
                usage(std::cerr);
                return 2;
            }
            opt.shape = *sh;
        } else if (!options_done && arg.starts_with("-") && !have_out) {
            std::cerr << "make-test-model: unknown option '" << arg << "'\n";
            usage(std::cerr);
            return 2;
        } else if (!have_out) {
            opt.out_path = arg;
            have_out = true;
        } else {
            auto seg = parse_segment(arg);
            if (!seg) {
                std::cerr << "make-test-model: bad segment '" << arg << "': " << seg.error() << "\n";
                return 2;
            }
            opt.segments.push_back(std::move(*seg));
        }
    }
    if (!have_out || opt.out_path.empty()) {
        usage(std::cerr);
        return 2;
    }
    if (opt.segments.empty()) opt.segments = {{0, 2000, "Hello world."}, {2020, 4000, "This is a test."}};

    const auto plan = make_plan(opt);
    if (!plan) {
        std::cerr << "make-test-model: " << plan.error() << "\n";
        return 2;
    }

    // The rename would silently replace a device or fifo (think /dev/null).
    std::error_code ec;
    const auto st = std::filesystem::symlink_status(opt.out_path, ec);
    if (!ec && st.type() != std::filesystem::file_type::regular &&
        st.type() != std::filesystem::file_type::symlink) {
        std::cerr << "make-test-model: '" << opt.out_path << "' exists and is not a regular file\n";
        return 1;
    }

    const std::string tmp = opt.out_path + ".tmp";
    if (!write_model(tmp, opt.shape, *plan)) {
        std::cerr << "make-test-model: cannot write '" << tmp << "': " << std::strerror(errno) << "\n";
        std::remove(tmp.c_str());
        return 1;
    }
    if (std::rename(tmp.c_str(), opt.out_path.c_str()) != 0) {
        std::cerr << "make-test-model: cannot rename '" << tmp << "' to '" << opt.out_path
                  << "': " << std::strerror(errno) << "\n";
        std::remove(tmp.c_str());
        return 1;
    }
    return 0;
}
