#include "app/backend/bindings.hpp"

#include <chrono>
#include <exception>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/backend/app.hpp"
#include "app/backend/contract.hpp"
#include "app/backend/fields.hpp"
#include "platform/utf8.hpp"

namespace lq::backend {

using nlohmann::json;
using shell::Binding;
using shell::BoundMethod;
namespace method = contract::method;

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
  return FilePath{utf8::decodePath(LQ_TRY(decodeArg<std::string>(v)))};
}

struct FilePaths {
  std::vector<std::string> bytes;
};

template <>
Result<FilePaths> decodeArg<FilePaths>(const json& v) {
  FilePaths out;
  if (v.is_null()) return out;
  if (!v.is_array()) return fail("expected an array of strings");
  for (const auto& e : v) {
    if (!e.is_string()) return fail("expected an array of strings");
    out.bytes.push_back(utf8::decodePath(e.get<std::string>()));
  }
  return out;
}

// Records the operation decodes itself, naming the key that does not fit.
template <>
Result<json> decodeArg<json>(const json& v) {
  return v;
}

template <>
Result<EditedTranscript> decodeArg<EditedTranscript>(const json& v) {
  return decodeEditedTranscript(v);
}

template <>
Result<SaveAsRequest> decodeArg<SaveAsRequest>(const json& v) {
  return decodeSaveAsRequest(v);
}

template <>
Result<QueueRequest> decodeArg<QueueRequest>(const json& v) {
  return decodeQueueRequest(v);
}

template <>
Result<TranscribeJob> decodeArg<TranscribeJob>(const json& v) {
  if (!v.is_null() && !v.is_object()) return fail("expected an object");
  return decodeTranscribeJob(v);
}

// What the page is rejected with: the message as text, the problem kept for its kind.
Error rejection(const Error& e) { return Error(text(e.message())).withProblem(e.problem()); }

json encode(const std::string& s) { return text(s); }
json encode(const std::vector<std::string>& v) {
  json a = json::array();
  for (const auto& s : v) a.push_back(text(s));
  return a;
}
json encodePaths(const std::string& s) { return pathText(s); }
json encodePaths(const std::vector<std::string>& v) {
  json a = json::array();
  for (const auto& s : v) a.push_back(pathText(s));
  return a;
}
template <class T>
Result<json> encodePaths(const Result<T>& r) {
  if (!r) return fail(rejection(r.error()));
  return encodePaths(*r);
}
json encode(const std::optional<std::vector<std::string>>& v) { return v ? encode(*v) : json(nullptr); }
json encode(const MediaInfo& v) { return json(v); }
json encode(const std::vector<ModelInfo>& v) { return json(v); }
json encode(const TranscribeResult& v) { return json(v); }
json encode(const json& v) { return v; }
json encode(const SaveOutcome& v) { return json(v); }
json encode(const QueuePlan& v) { return json(v); }
json encode(const std::optional<SavedAs>& v) { return v ? json(*v) : json(nullptr); }
json encode(const std::vector<ExportFormat>& v) { return json(v); }
json encode(const std::vector<Draft>& v) { return json(v); }

template <class T>
Result<json> encode(const Result<T>& r) {
  if (!r) return fail(rejection(r.error()));
  return encode(*r);
}
Result<json> encode(const Status& r) {
  if (!r) return fail(rejection(r.error()));
  return json(nullptr);
}

std::string countText(std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); }

// Whether a decoded argument type is the one the contract names.
template <class T>
constexpr bool argFits(std::string_view type) {
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, FilePath>) return type == "string";
  if constexpr (std::is_same_v<T, FilePaths>) return type == "string[]";
  if constexpr (std::is_same_v<T, TranscribeJob>) return type == "TranscribeJob";
  if constexpr (std::is_same_v<T, EditedTranscript>) return type == "EditedTranscript";
  if constexpr (std::is_same_v<T, SaveAsRequest>) return type == "SaveAsRequest";
  if constexpr (std::is_same_v<T, QueueRequest>) return type == "QueueRequest";
  // A record the operation decodes itself.
  return std::is_same_v<T, json>;
}

// Registers the contract's method M: checks the argument list against the declared
// types, then runs op on the decoded values; nothing runs when any argument does not
// decode. What the call gets wrong is named after the method; what the operation
// refuses is its own text. Operations answer with values and throw nothing; the shell's
// router is the one place that turns an exception into a rejection.
template <const contract::Method& M, class... Args, class Op>
Binding bind(Op op) {
  static_assert(sizeof...(Args) == (M.arg.empty() ? 0 : 1), "argument count differs from the contract");
  static_assert((argFits<Args>(M.arg) && ...), "argument type differs from the contract");
  std::string name(M.name);
  BoundMethod call = [name, op](const json& args) -> Result<json> {
    if (!args.is_array()) return fail(name + ": arguments must be a JSON array");
    constexpr std::size_t n = sizeof...(Args);
    if (args.size() != n) return fail(name + ": expected " + countText(n) + ", got " + std::to_string(args.size()));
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
  std::vector<Binding> table = {
      onFiles(bind<method::StartTranscription, TranscribeJob>(
          [a](TranscribeJob job) -> Result<json> { return encode(a->StartTranscription(std::move(job))); })),
      quick(bind<method::CancelTranscription, std::string>([a](std::string id) -> Result<json> {
        a->CancelTranscription(id);
        return json(nullptr);
      })),
      onFiles(bind<method::ProbeMedia, FilePath>([a](FilePath path) { return encode(a->ProbeMedia(path.bytes)); })),
      onFiles(bind<method::ProbeMediaFiles, FilePaths>(
          [a](FilePaths paths) { return encode(a->ProbeMediaFiles(std::move(paths.bytes))); })),
      quick(bind<method::MediaExtensions>([a]() -> Result<json> { return encode(a->MediaExtensions()); })),
      onFiles(bind<method::ListModels>([a] { return encode(a->ListModels()); })),
      quick(bind<method::ModelCatalog>([a]() -> Result<json> { return encode(a->ModelCatalog()); })),
      onFiles(bind<method::DownloadModel, std::string>([a](std::string name) { return encode(a->DownloadModel(name)); })),
      quick(bind<method::CancelModelDownload, std::string>([a](std::string name) -> Result<json> {
        a->CancelModelDownload(name);
        return json(nullptr);
      })),
      onFiles(bind<method::DeleteModel, std::string>([a](std::string name) { return encode(a->DeleteModel(name)); })),
      onFiles(bind<method::ModelFolder>([a] { return encodePaths(a->ModelFolder()); })),
      onFiles(bind<method::OpenModelFolder>([a] { return encode(a->OpenModelFolder()); })),
      onFiles(bind<method::RevealInFinder, FilePath>([a](FilePath path) { return encode(a->RevealInFinder(path.bytes)); })),
      bind<method::PickMediaFile>([a] { return encodePaths(a->PickMediaFile()); }),
      bind<method::PickMediaFiles>([a] { return encodePaths(a->PickMediaFiles()); }),
      quick(bind<method::Ping>([a]() -> Result<json> { return encode(a->Ping()); })),
      onFiles(bind<method::LoadSession>([a] { return encode(a->LoadSession()); })),
      onFiles(bind<method::SaveSettings, json>([a](json s) { return encode(a->SaveSettings(s)); })),
      onFiles(bind<method::SaveJobs, json>([a](json jobs) { return encode(a->SaveJobs(jobs)); })),
      onFiles(bind<method::ReopenResult, FilePath>([a](FilePath path) { return encode(a->ReopenResult(path.bytes)); })),
      onFiles(bind<method::SaveTranscript, EditedTranscript>(
          [a](EditedTranscript edit) { return encode(a->SaveTranscript(edit)); })),
      bind<method::SaveTranscriptAs, SaveAsRequest>(
          [a](SaveAsRequest request) { return encode(a->SaveTranscriptAs(request)); }),
      quick(bind<method::ExportFormats>([a]() -> Result<json> { return encode(a->ExportFormats()); })),
      onFiles(bind<method::SaveDraft, EditedTranscript>([a](EditedTranscript edit) { return encode(a->SaveDraft(edit)); })),
      onFiles(bind<method::DiscardDraft, FilePath>([a](FilePath textPath) { return encode(a->DiscardDraft(textPath.bytes)); })),
      onFiles(bind<method::Drafts>([a] { return encode(a->Drafts()); })),
      bind<method::PickFolder>([a] { return encodePaths(a->PickFolder()); }),
      onFiles(bind<method::OpenFile, FilePath>([a](FilePath path) { return encode(a->OpenFile(path.bytes)); })),
      onFiles(bind<method::PlanQueue, QueueRequest>([a](QueueRequest r) { return encode(a->PlanQueue(r)); })),
      quick(bind<method::Languages>([a]() -> Result<json> { return a->Languages(); })),
      quick(bind<method::DesktopLanguages>([a]() -> Result<json> { return encode(a->DesktopLanguages()); })),
      quick(bind<method::MediaHandle, FilePath>([a](FilePath path) { return encode(a->MediaHandle(path.bytes)); })),
      bind<method::NotifyQueueFinished, std::string>([a](std::string text) -> Result<json> {
        a->NotifyQueueFinished(text);
        return json(nullptr);
      }),
  };
  // No operation runs before Startup: the shell serves no call earlier, and a call that
  // comes anyway is refused like one with bad arguments.
  for (auto& b : table) {
    b.call = [a, name = b.name, call = std::move(b.call)](const json& args) -> Result<json> {
      if (!a->started()) return fail(name + ": backend not started");
      return call(args);
    };
  }
  return table;
}

}  // namespace lq::backend
