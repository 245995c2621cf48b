#include "app/backend/bindings.hpp"

#include <chrono>
#include <exception>
#include <tuple>
#include <utility>

#include "app/backend/app.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

using nlohmann::json;
using shell::Binding;
using shell::BoundMethod;

namespace {

// Decoding of one argument. null takes the empty value, as an absent key does.
template <class T>
Result<T> decodeArg(const json& v);

template <>
Result<std::string> decodeArg<std::string>(const json& v) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return fail("expected a string");
  return v.get<std::string>();
}

// A path from the page, in the form paths go out in; what the operation gets are the
// file's own bytes.
struct FilePath {
  std::string bytes;
};

template <>
Result<FilePath> decodeArg<FilePath>(const json& v) {
  auto s = decodeArg<std::string>(v);
  if (!s) return fail(s.error());
  return FilePath{utf8::decodePath(*s)};
}

// Records the operation decodes itself, naming the key that does not fit.
template <>
Result<json> decodeArg<json>(const json& v) {
  return v;
}

template <>
Result<TranscribeJob> decodeArg<TranscribeJob>(const json& v) {
  if (!v.is_null() && !v.is_object()) return fail("expected an object");
  return decodeTranscribeJob(v);
}

json encode(const std::string& s) { return utf8::sanitize(s); }
json encode(const std::vector<std::string>& v) {
  json a = json::array();
  for (const auto& s : v) a.push_back(utf8::sanitize(s));
  return a;
}
json encodePaths(const std::string& s) { return utf8::encodePath(s); }
json encodePaths(const std::vector<std::string>& v) {
  json a = json::array();
  for (const auto& s : v) a.push_back(utf8::encodePath(s));
  return a;
}
template <class T>
Result<json> encodePaths(const Result<T>& r) {
  if (!r) return fail(utf8::sanitize(r.error().message()));
  return encodePaths(*r);
}
json encode(const std::optional<std::vector<std::string>>& v) { return v ? encode(*v) : json(nullptr); }
json encode(const MediaInfo& v) { return json(v); }
json encode(const std::vector<ModelInfo>& v) { return json(v); }
json encode(const TranscribeResult& v) { return json(v); }
json encode(const json& v) { return v; }

template <class T>
Result<json> encode(const Result<T>& r) {
  if (!r) return fail(utf8::sanitize(r.error().message()));
  return encode(*r);
}
Result<json> encode(const Status& r) {
  if (!r) return fail(utf8::sanitize(r.error().message()));
  return json(nullptr);
}

std::string countText(std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// Checks the argument list against the declared types, then runs op on the decoded
// values; nothing runs when any argument does not decode.
template <class... Args, class Op>
Binding bind(std::string name, Op op) {
  BoundMethod call = [name, op](const json& args) -> Result<json> {
    if (!args.is_array()) return fail(name + ": arguments must be a JSON array");
    constexpr std::size_t n = sizeof...(Args);
    if (args.size() != n) return fail(name + ": expected " + countText(n) + ", got " + std::to_string(args.size()));
    try {
      return [&]<std::size_t... I>(std::index_sequence<I...>)->Result<json> {
        std::tuple<Result<Args>...> decoded{decodeArg<Args>(args[I])...};
        std::optional<std::string> bad;
        (
            [&] {
              if (!bad && !std::get<I>(decoded))
                bad = name + ": argument " + std::to_string(I + 1) + ": " + std::get<I>(decoded).error().message();
            }(),
            ...);
        if (bad) return fail(*bad);
        return op(std::move(*std::get<I>(decoded))...);
      }
      (std::index_sequence_for<Args...>{});
    } catch (const std::exception& e) {
      return fail(name + ": " + utf8::sanitize(e.what()));
    }
  };
  return Binding{std::move(name), std::move(call)};
}

// Answered from memory at once: never queued behind calls that block.
Binding quick(Binding b) {
  b.lane = shell::Lane::Quick;
  return b;
}

// Calls that may wait on the file system (a FIFO, a hung mount) are answered with a
// refusal past this; the dialogs, which wait on the user, have none.
constexpr std::chrono::seconds kFileSystemLimit{20};
Binding onFiles(Binding b) {
  b.timeLimit = kFileSystemLimit;
  return b;
}

}  // namespace

std::vector<Binding> Bindings(App& app) {
  App* a = &app;
  return {
      onFiles(bind<TranscribeJob>(
          "StartTranscription",
          [a](TranscribeJob job) -> Result<json> { return encode(a->StartTranscription(std::move(job))); })),
      quick(bind<std::string>("CancelTranscription",
                        [a](std::string id) -> Result<json> {
                          a->CancelTranscription(id);
                          return json(nullptr);
                        })),
      onFiles(bind<FilePath>("ProbeMedia", [a](FilePath path) { return encode(a->ProbeMedia(path.bytes)); })),
      onFiles(bind<>("ListModels", [a] { return encode(a->ListModels()); })),
      quick(bind<>("ModelCatalog", [a]() -> Result<json> { return encode(a->ModelCatalog()); })),
      onFiles(bind<std::string>("DownloadModel", [a](std::string name) { return encode(a->DownloadModel(name)); })),
      quick(bind<std::string>("CancelModelDownload",
                        [a](std::string name) -> Result<json> {
                          a->CancelModelDownload(name);
                          return json(nullptr);
                        })),
      onFiles(bind<std::string>("DeleteModel", [a](std::string name) { return encode(a->DeleteModel(name)); })),
      onFiles(bind<FilePath>("RevealInFinder", [a](FilePath path) { return encode(a->RevealInFinder(path.bytes)); })),
      bind<>("PickMediaFile", [a] { return encodePaths(a->PickMediaFile()); }),
      bind<>("PickMediaFiles", [a] { return encodePaths(a->PickMediaFiles()); }),
      quick(bind<>("Ping", [a]() -> Result<json> { return encode(a->Ping()); })),
      onFiles(bind<>("LoadSession", [a] { return encode(a->LoadSession()); })),
      onFiles(bind<json>("SaveSettings", [a](json s) { return encode(a->SaveSettings(s)); })),
      onFiles(bind<json>("SaveJobs", [a](json jobs) { return encode(a->SaveJobs(jobs)); })),
      onFiles(bind<FilePath>("ReopenResult", [a](FilePath path) { return encode(a->ReopenResult(path.bytes)); })),
      onFiles(bind<FilePath>("OpenFile", [a](FilePath path) { return encode(a->OpenFile(path.bytes)); })),
      quick(bind<>("Languages", [a]() -> Result<json> { return a->Languages(); })),
      quick(bind<FilePath>("MediaHandle", [a](FilePath path) { return encode(a->MediaHandle(path.bytes)); })),
      bind<std::string>("NotifyQueueFinished",
                        [a](std::string text) -> Result<json> {
                          a->NotifyQueueFinished(text);
                          return json(nullptr);
                        }),
  };
}

}  // namespace lq::backend
