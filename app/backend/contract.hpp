/*
 * Describes the page–backend interface as compile-time data: the field lists are gathered into
 * records, and methods and events name those records by type string. The binding table in
 * bindings.cpp takes each method constant as a template argument, so the name the page calls, the
 * argument count and most argument types are checked against this table when the program is built.
 * The result types, event payloads and field lists get no such check there. The arrays records,
 * methods and events let other code walk the whole interface, so a new entry must be declared and
 * also listed.
 */
#pragma once
// Everything that crosses between page and backend, in one table: each bound method
// with its argument and result, each event with its payload, and each record's fields.
// Bindings register under these names and emit sites send these names; tests hold the
// records' JSON forms to these fields; the page's constants and typedefs
// (frontend/src/lib/contract.js) are generated from this table by lq-contract-js, and a
// test fails when the committed module differs from what the table gives.
//
// The engine's limits on a job's options go to the same module from
// core/engine/whispercpp/options.hpp.
//
// Types are spelled as the page's JSDoc spells them, so the generator copies them.
#include <array>
#include <span>
#include <string_view>

namespace lq::backend::contract {

// One key of a JSON object. Entries are filled by position, so a new member belongs at the end
// with a default; put in the middle, it would shift the values of the existing entries.
struct Field {
  std::string_view name;
  // Plain text to the compiler: a misspelled record name still builds. It may be a list such as
  // "Word[]" or a union such as "SessionSettings | null".
  std::string_view type;
  // Left out of the object when empty ("" or an empty list), or when the meaning says.
  bool omitted = false;
  // Comes after omitted, so an entry that has a meaning must also spell out omitted, even when
  // that is false. Entries without either stop after the type.
  std::string_view meaning = {};
};

// A named object shape. The name is what Field::type, Method::arg, Method::result and
// Event::payload refer to, by equal text and not by a C++ reference.
struct Record {
  std::string_view name;
  // A view that owns nothing: it points at an array in namespace fields, which lives as long as
  // the program. An empty span is valid and stands for an object without keys.
  std::span<const Field> fields;
  std::string_view meaning;
};

// One call the page can make. bind takes it as a reference template parameter, which needs an
// object with static storage, so the entries are namespace-scope constants and not temporaries.
struct Method {
  std::string_view name;
  // bind accepts no C++ arguments when this is empty and exactly one otherwise. The page still
  // sends an array: calling StartTranscription with [] is refused with "StartTranscription:
  // expected 1 argument, got 0". Several values therefore have to travel as one record.
  std::string_view arg;  // the one argument's type; empty when there is none
  // bind does not compare this with what the operation returns, so a changed return type must be
  // carried over here by hand. "null" is the spelling for operations that answer with no value.
  std::string_view result;
};

// A message the backend sends without being asked. It belongs to no call, so payloads carry their
// own key, such as jobId, batch or a model name, where several pieces of work can overlap.
struct Event {
  std::string_view name;  // "area:verb"; the areas are transcribe, model, files and media
  std::string_view payload;
  std::string_view when;
};

namespace fields {
// Request for StartTranscription. decodeArg lets null or an object through to the record's decoder
// and refuses other JSON with "expected an object". threads is normally copied from one entry of
// QueuePlan.threads.
inline constexpr Field TranscribeJob[] = {
    {"inputPath", "string", false, "the media file to transcribe"},
    {"language", "string", false, "spoken-language code; empty or blanks: detected"},
    {"modelName", "string", false, "catalogue name of the model"},
    {"translate", "boolean", false, "translate the speech into English"},
    {"timestamps", "boolean", false, "also write the SRT and WebVTT files"},
    {"outputDir", "string", false,
     "folder for the transcript files; empty: next to the input. A chosen folder that is gone or read-only fails "
     "the job before any tool runs"},
    {"maxLineChars", "number", false, "longest subtitle line, two lines a cue; 0: one cue a segment"},
    {"skipSilence", "boolean", true, "recognise only the speech the voice-activity model finds; times stay the file's"},
    {"quickDecoding", "boolean", true, "greedy decoding instead of the tool's beam search"},
    {"threads", "number", true, "the job's share of the processors when several files run at once; absent or 0: "
                                "as many as are idle when it starts"},
};
// Zero has two readings in progress and mediaDoneMs: nothing done yet, or nothing known. A display
// that must not jump back should not treat each 0 as a fresh position.
inline constexpr Field TranscribeEvent[] = {
    {"jobId", "string"},
    {"stage", "string", false, "probing, extracting_audio, transcribing, finalizing or done"},
    {"message", "string", false, "a short text or one line of the tool's output; may be empty"},
    {"progress", "number", false, "0..1; 0 in reports that carry none"},
    {"mediaDoneMs", "number", false, "how far into the media the transcript has reached; 0 when unknown"},
    {"segment", "Segment", true, "the segment the message printed, as it is recognised; without words"},
};
// Since a following word brings its own leading blank, texts are joined as they stand; adding
// separators would double the blanks.
inline constexpr Field Word[] = {
    {"startMs", "number", false, "milliseconds from the start of the media, inside its segment"},
    {"endMs", "number"},
    {"text", "string", false, "with its leading blank when it follows another word"},
};
// Shared by results, progress events, edits, drafts and Save As, so a change to these keys reaches
// both directions of traffic. words may be absent in any of them, and readers have to cope with
// segments that have only a start, an end and text.
inline constexpr Field Segment[] = {
    {"startMs", "number", false, "milliseconds from the start of the media"},
    {"endMs", "number"},
    {"text", "string"},
    {"words", "Word[]", true, "in order; absent when the tool gave no word times"},
};
// Both segment ends count: firstSegment 4 and lastSegment 6 mark three segments, 4, 5 and 6. The
// indexes refer to the segments list of the same result and lose their meaning if that list is
// changed.
inline constexpr Field Repeat[] = {
    {"firstSegment", "number", false, "index into segments"},
    {"lastSegment", "number", false, "index into segments, inclusive"},
    {"startMs", "number"},
    {"endMs", "number"},
};
// Used twice: as the payload of the event that ends a successful job, and as the answer of
// ReopenResult. The empty jobId tells the second case apart, so a reader must not look up a
// running job by it.
inline constexpr Field TranscribeResult[] = {
    {"jobId", "string", false, "'' from ReopenResult"},
    {"text", "string", false, "the whole transcript, one segment a line"},
    {"textPath", "string"},
    {"srtPath", "string", true, "only when the job asked for timestamps"},
    {"vttPath", "string", true, "only when the job asked for timestamps"},
    {"jsonPath", "string", true},
    {"durationMs", "number", false, "the processing time, from the engine's start to its result; not the media's length"},
    {"segments", "Segment[]", true, "absent when the tool's JSON transcript gave none"},
    {"ranOn", "string", true, "\"GPU: <device>\" or \"CPU, <n> threads\""},
    {"repeats", "Repeat[]", true, "passages that repeat as a looping recogniser's would; the files keep them"},
    {"soundTrack", "SoundTrack", true, "only when the file had several sound tracks: the one heard"},
};
// number counts from 1, unlike the indexes in Repeat, which count from 0: the second of three
// tracks is number 2, count 3.
inline constexpr Field SoundTrack[] = {
    {"number", "number", false, "its place among the file's sound tracks, 1 for the first"},
    {"count", "number", false, "how many sound tracks the file has"},
    {"language", "string", true, "the language the file names for it"},
};
// kind: the problem's name for the page to explain in a sentence (no_sound, not_media,
// damaged, codec, unreadable, permission_denied, folder_not_writable, disk_full,
// out_of_memory, model_damaged, unknown_language, tool_missing, canceled, ...); the
// message stays the details. A call's rejection carries the same kind beside it.
inline constexpr Field TranscribeError[] = {
    {"jobId", "string"},
    {"error", "string", false, "the whole message, tool output included"},
    {"kind", "string", true, "the problem's name; absent when the message says it best"},
};
inline constexpr Field TranscribeCanceled[] = {{"jobId", "string"}};
// The path comes back unchanged so that the page can match an answer to its item by comparing
// strings. A normalised path would break that match.
inline constexpr Field MediaInfo[] = {
    {"path", "string", false, "exactly as the page passed it"},
    {"name", "string", false, "the file name"},
    {"sizeBytes", "number"},
    {"durationMs", "number", false, "the media's play length; not a processing time"},
    {"soundTracks", "number", false, "how many sound tracks; a run hears the default one"},
};
// Each file gives either info or error, and the presence of info is the test for success. batch
// ties the report to the call that asked, since reports of two batches may be on their way at
// once.
inline constexpr Field MediaProbed[] = {
    {"batch", "string", false, "what ProbeMediaFiles returned"},
    {"path", "string", false, "exactly as the page passed it"},
    {"name", "string", false, "the file name"},
    {"info", "MediaInfo", true, "the file's facts; absent when it was not added"},
    {"error", "string", true, "why it was not added: the message"},
    {"kind", "string", true, "and the problem's name, when there is one"},
};
inline constexpr Field MediaProbesDone[] = {{"batch", "string"}};
// Three sizes that must not be mixed: the stated size, what an installed file occupies, and what
// an unfinished download has left. With sizeBytes 1000 and partBytes 300, a resumed download has
// 700 bytes to go.
inline constexpr Field ModelInfo[] = {
    {"name", "string"},
    {"sizeBytes", "number", false, "as the catalogue states it"},
    {"installed", "boolean"},
    {"diskBytes", "number", false, "the installed file's own size; 0 when not installed"},
    {"partBytes", "number", false, "bytes a later download continues from; 0 when none"},
};
inline constexpr Field ModelProgress[] = {{"name", "string"}, {"received", "number"}, {"total", "number"}};
// Payload of both model:done and model:canceled; the event's name is the only thing that tells
// success from a cancel.
inline constexpr Field ModelName[] = {{"name", "string"}};
// kind is not marked as omitted here, unlike in TranscribeError, so a reader can choose its
// wording by it directly, with "other" as the remaining case. The two byte counts may be read only
// after checking for disk_space.
inline constexpr Field ModelError[] = {
    {"name", "string"},
    {"error", "string", false, "the downloader's message"},
    {"kind", "string", false, "unreachable, interrupted, damaged, disk_space or other"},
    {"neededBytes", "number", true, "disk_space only"},
    {"freeBytes", "number", true, "disk_space only"},
};
inline constexpr Field FilesOpened[] = {{"paths", "string[]"}};
inline constexpr Field Language[] = {{"code", "string"}, {"name", "string"}};
// Goes out in Session and comes back through SaveSettings. That binding takes raw JSON, so the
// build does not tie this list to a C++ type, and the operation itself checks the keys.
inline constexpr Field SessionSettings[] = {
    {"preset", "string", false, "'' until the user has chosen one"},
    {"advancedModel", "string"},
    {"language", "string"},
    {"translate", "boolean"},
    {"subtitles", "boolean"},
    {"maxLineChars", "number", false, "0: one subtitle cue a segment"},
    {"skipSilence", "boolean", true, "written when it differs from the default (off)"},
    {"decoding", "string", true, "'quick' (greedy) or 'thorough' (beam search); absent or '': the preset's"},
    {"filesAtOnce", "number", true, "how many files the queue runs side by side; absent or 0: as the machine allows"},
    {"outputDir", "string", true, "'Save transcripts to': a folder the user chose; absent or '': next to each file"},
    {"uiLanguage", "string", true, "the interface language picked in the page (a catalogue's tag); absent or '': the desktop's"},
};
// Not the same shape as SessionSettings: the model is modelName here and advancedModel there, and
// decoding is a boolean here and a string there. An absent boolean means off.
inline constexpr Field JobSettings[] = {
    {"modelName", "string"}, {"language", "string"},     {"translate", "boolean"},
    {"timestamps", "boolean"}, {"maxLineChars", "number"}, {"skipSilence", "boolean", true, "written when on"},
    {"quickDecoding", "boolean", true, "written when on"},
    {"outputDir", "string", true,
     "the folder the item ran with, frozen with its other settings; absent or '': next to its input"},
};
// Keeps paths and two numbers, but neither the text nor the segments. Showing the transcript again
// takes a ReopenResult call, which answers with a full TranscribeResult.
inline constexpr Field SavedResult[] = {
    {"textPath", "string"},
    {"jsonPath", "string", true},
    {"srtPath", "string", true},
    {"vttPath", "string", true},
    {"durationMs", "number", false, "the processing time, as in TranscribeResult"},
    {"finishedAt", "number", false, "milliseconds since 1970, UTC"},
};
// durationMs occurs twice in a finished item with different meanings: at this level it is the play
// length, inside result the processing time. A status of running cannot be true after a restart,
// which is why it is handed back as interrupted.
inline constexpr Field SessionJob[] = {
    {"path", "string"},
    {"name", "string"},
    {"sizeBytes", "number"},
    {"durationMs", "number", false, "the media's play length, as in MediaInfo"},
    {"status", "string", false,
     "new, done, failed, or running as the page saves it; running comes back from LoadSession as interrupted"},
    {"settings", "JobSettings", true, "done items only"},
    {"result", "SavedResult", true, "done items only"},
    {"error", "string", true, "failed items only: the message"},
    {"kind", "string", true, "failed items only: the problem's name"},
    {"gone", "string", true, "from LoadSession only: why the transcript cannot be shown, in the user's words"},
    {"edited", "boolean", true, "its files hold the user's corrections (SaveTranscript); kept by the backend"},
};
// settings is not marked as omitted: before the first save the key is present with null, so a
// reader tests for null and not for a missing key.
inline constexpr Field Session[] = {
    {"settings", "SessionSettings | null", false, "null until saved once"},
    {"jobs", "SessionJob[]"},
};
// Sent to both SaveTranscript and SaveDraft. segments replaces the whole transcript, so sending
// only the changed ones would drop the rest.
inline constexpr Field EditedTranscript[] = {
    {"textPath", "string", false, "the item's transcript, as its result names it"},
    {"segments", "Segment[]", false, "the whole corrected transcript"},
};
// A refusal is an ordinary answer with saved false, not a rejected call, so the page has to look
// at saved before it reports success. The paths and text belong to one case; problem, message and
// changed belong to the other.
inline constexpr Field SaveOutcome[] = {
    {"saved", "boolean", false, "false: nothing was written, problem says why"},
    {"textPath", "string", true, "saved only; the same names as before"},
    {"jsonPath", "string", true},
    {"srtPath", "string", true},
    {"vttPath", "string", true},
    {"text", "string", true, "saved only: the new plain text"},
    {"edited", "boolean", true, "saved only: true"},
    {"problem", "string", true, "refused only: changed_on_disk — offer Save As"},
    {"message", "string", true, "refused only: the sentence to show"},
    {"changed", "string[]", true, "refused only: the files changed outside since this program wrote them"},
};
// Carries the segments themselves, so what is written is what the page holds at that moment,
// corrections included. format is only the first choice in the dialog; the one finally used comes
// back in SavedAs.
inline constexpr Field SaveAsRequest[] = {
    {"inputPath", "string", false, "the item's media file; its name, with the format's extension, is offered"},
    {"textPath", "string", true, "the item's transcript: the dialog opens in its folder"},
    {"format", "string", true, "the format chosen first (an ExportFormat name); default txt"},
    {"segments", "Segment[]"},
    {"times", "boolean", true, "Markdown, HTML, DOCX and PDF show each segment's start time"},
    {"maxLineChars", "number", true, "SRT and WebVTT lines; 0: a cue per segment"},
};
inline constexpr Field SavedAs[] = {
    {"path", "string", false, "where the file was written"},
    {"format", "string", false, "the format chosen in the dialog"},
};
// name is the key used in SaveAsRequest.format and SavedAs.format; label is for display only and
// should not be sent back.
inline constexpr Field ExportFormat[] = {
    {"name", "string", false, "txt, timed, srt, vtt, json, csv, tsv, lrc, md, html, docx or pdf"},
    {"ext", "string", false, "with its dot"},
    {"label", "string", false, "as the save dialog shows it"},
};
// filesAtOnce follows the session setting of that name, where an absent value also means
// automatic; here the page passes 0 for it.
inline constexpr Field QueueRequest[] = {
    {"modelName", "string", false, "the model the waiting files use"},
    {"waiting", "number", false, "how many files wait to start"},
    {"filesAtOnce", "number", false, "the user's 'Files at once'; 0: automatic"},
};
// The list's length is the number of files to run together. [4, 4] means two at once with four
// threads each, and each number goes into the TranscribeJob of the file that takes that place.
inline constexpr Field QueuePlan[] = {
    {"threads", "number[]", false, "one entry a file that may run at once: its threads (TranscribeJob.threads)"},
    {"limit", "string", false, "what held the number down: files, processors, memory or setting"},
};
// An EditedTranscript plus the time it was kept. textPath says which item it belongs to and is
// what DiscardDraft takes.
inline constexpr Field Draft[] = {
    {"textPath", "string"},
    {"segments", "Segment[]"},
    {"savedAt", "number", false, "milliseconds since 1970, UTC"},
};
}  // namespace fields

// Each name repeats its array's name by hand, and the compiler does not compare the two.
// ModelsChanged has no keys and gives an empty span, because C++ has no arrays of length zero to
// declare for it.
inline constexpr Record records[] = {
    {"TranscribeJob", fields::TranscribeJob, "the request for one transcription"},
    {"TranscribeEvent", fields::TranscribeEvent, "one progress report of a running job"},
    {"Word", fields::Word, "one word of a segment, with its times"},
    {"Segment", fields::Segment, "one timed piece of a transcript"},
    {"Repeat", fields::Repeat, "a passage that may be the recogniser looping"},
    {"TranscribeResult", fields::TranscribeResult, "the outcome of a successful job"},
    {"SoundTrack", fields::SoundTrack, "which of several sound tracks a run heard"},
    {"TranscribeError", fields::TranscribeError, "a job that failed"},
    {"TranscribeCanceled", fields::TranscribeCanceled, "a job that ended cancelled"},
    {"MediaInfo", fields::MediaInfo, "what a probe learned about one media file"},
    {"MediaProbed", fields::MediaProbed, "one file of a ProbeMediaFiles batch, as soon as it is read"},
    {"MediaProbesDone", fields::MediaProbesDone, "every file of a batch has been reported"},
    {"ModelInfo", fields::ModelInfo, "one row of the model catalogue"},
    {"ModelProgress", fields::ModelProgress, "bytes of a download so far"},
    {"ModelName", fields::ModelName, "a download that ended, named by its model"},
    {"ModelError", fields::ModelError, "a download that failed"},
    {"ModelsChanged", {}, "the model folder changed on disk"},
    {"FilesOpened", fields::FilesOpened, "files handed to the program from outside"},
    {"Language", fields::Language, "a spoken language the engine knows"},
    {"SessionSettings", fields::SessionSettings, "the settings kept between runs"},
    {"JobSettings", fields::JobSettings, "the settings a finished item ran with"},
    {"SavedResult", fields::SavedResult, "the files a finished item wrote"},
    {"SessionJob", fields::SessionJob, "one item of the job list kept between runs"},
    {"Session", fields::Session, "what LoadSession gives"},
    {"EditedTranscript", fields::EditedTranscript, "an item's corrected segments, to save or keep as a draft"},
    {"SaveOutcome", fields::SaveOutcome, "what SaveTranscript did"},
    {"SaveAsRequest", fields::SaveAsRequest, "what Save As writes"},
    {"SavedAs", fields::SavedAs, "the file Save As wrote"},
    {"ExportFormat", fields::ExportFormat, "one format of Save As"},
    {"Draft", fields::Draft, "unsaved corrections kept from an earlier run"},
    {"QueueRequest", fields::QueueRequest, "what PlanQueue is asked"},
    {"QueuePlan", fields::QueuePlan, "how many files run at once, and each one's threads"},
};

namespace method {
// Answers with a string while the job goes on; the outcome arrives later as one of the result,
// error or canceled events.
inline constexpr Method StartTranscription{"StartTranscription", "TranscribeJob", "string"};
// The null says only that the request was passed on, and the binding reports no outcome. The job
// is over when its last event arrives. Runs in the quick lane, so blocked calls do not hold a
// cancel back.
inline constexpr Method CancelTranscription{"CancelTranscription", "string", "null"};
// A path is declared as "string", like other text. The binding must decode it as FilePath:
// std::string passes the same build check but skips the conversion back to the file's own bytes.
inline constexpr Method ProbeMedia{"ProbeMedia", "string", "MediaInfo"};
// Returns the batch name that the media events carry. A null argument counts as an empty list,
// while a single entry that is not a string refuses the whole call before any file is probed.
inline constexpr Method ProbeMediaFiles{"ProbeMediaFiles", "string[]", "string"};
inline constexpr Method MediaExtensions{"MediaExtensions", "", "string[]"};
// null and [] are different answers, and the page must allow for both.
inline constexpr Method ListModels{"ListModels", "", "string[] | null"};
inline constexpr Method ModelCatalog{"ModelCatalog", "", "ModelInfo[]"};
inline constexpr Method DownloadModel{"DownloadModel", "string", "null"};
inline constexpr Method CancelModelDownload{"CancelModelDownload", "string", "null"};
inline constexpr Method DeleteModel{"DeleteModel", "string", "null"};
inline constexpr Method ModelFolder{"ModelFolder", "", "string"};
inline constexpr Method OpenModelFolder{"OpenModelFolder", "", "null"};
inline constexpr Method RevealInFinder{"RevealInFinder", "string", "null"};
// The pickers wait on the user, so their bindings set no time limit, unlike the 20 seconds given
// to calls that only touch files.
inline constexpr Method PickMediaFile{"PickMediaFile", "", "string"};
inline constexpr Method PickMediaFiles{"PickMediaFiles", "", "string[]"};
inline constexpr Method Ping{"Ping", "", "string"};
inline constexpr Method LoadSession{"LoadSession", "", "Session"};
// Bound with raw JSON, which argFits accepts for any type name. The build would therefore not
// notice a wrong argument type here or in SaveJobs.
inline constexpr Method SaveSettings{"SaveSettings", "SessionSettings", "null"};
inline constexpr Method SaveJobs{"SaveJobs", "SessionJob[]", "null"};
inline constexpr Method ReopenResult{"ReopenResult", "string", "TranscribeResult"};
inline constexpr Method OpenFile{"OpenFile", "string", "null"};
inline constexpr Method Languages{"Languages", "", "Language[]"};
inline constexpr Method MediaHandle{"MediaHandle", "string", "string"};
inline constexpr Method NotifyQueueFinished{"NotifyQueueFinished", "string", "null"};
inline constexpr Method SaveTranscript{"SaveTranscript", "EditedTranscript", "SaveOutcome"};
// The answer may be null instead of a SavedAs, so the page checks for that before it reads path or
// format.
inline constexpr Method SaveTranscriptAs{"SaveTranscriptAs", "SaveAsRequest", "SavedAs | null"};
inline constexpr Method ExportFormats{"ExportFormats", "", "ExportFormat[]"};
inline constexpr Method SaveDraft{"SaveDraft", "EditedTranscript", "null"};
inline constexpr Method DiscardDraft{"DiscardDraft", "string", "null"};
inline constexpr Method Drafts{"Drafts", "", "Draft[]"};
inline constexpr Method PickFolder{"PickFolder", "", "string"};
inline constexpr Method DesktopLanguages{"DesktopLanguages", "", "string[]"};
inline constexpr Method PlanQueue{"PlanQueue", "QueueRequest", "QueuePlan"};
}  // namespace method

// Pointers to the constants above, so each method has one definition. bind uses the constants
// directly and not this list: a method left out here would still build and could be called, but
// code that walks the list would not see it. Order does not affect the lookup by name.
inline constexpr std::array methods{
    &method::StartTranscription, &method::CancelTranscription, &method::ProbeMedia,    &method::ProbeMediaFiles,
    &method::MediaExtensions,    &method::ListModels,
    &method::ModelCatalog,       &method::DownloadModel,       &method::CancelModelDownload,
    &method::DeleteModel,        &method::RevealInFinder,      &method::PickMediaFile, &method::PickMediaFiles,
    &method::Ping,               &method::LoadSession,         &method::SaveSettings,  &method::SaveJobs,
    &method::ReopenResult,       &method::OpenFile,            &method::Languages,     &method::MediaHandle,
    &method::NotifyQueueFinished, &method::ModelFolder,       &method::OpenModelFolder,
    &method::SaveTranscript,   &method::SaveTranscriptAs, &method::ExportFormats,
    &method::SaveDraft,           &method::DiscardDraft,     &method::Drafts,           &method::PickFolder,
    &method::DesktopLanguages,
    &method::PlanQueue,
};

namespace event {
// Constant, wire name and payload differ here: the page listens for "transcribe:event". It can
// arrive many times for a job, and one of the next three events closes the series.
inline constexpr Event TranscribeProgress{"transcribe:event", "TranscribeEvent", "the engine reported on a running job"};
inline constexpr Event TranscribeResult{"transcribe:result", "TranscribeResult", "the job succeeded; its last event"};
inline constexpr Event TranscribeError{"transcribe:error", "TranscribeError", "the job failed; its last event"};
inline constexpr Event TranscribeCanceled{"transcribe:canceled", "TranscribeCanceled",
                                          "the job ended after a cancel; its last event"};
inline constexpr Event ModelProgress{"model:progress", "ModelProgress", "a download received bytes"};
inline constexpr Event ModelDone{"model:done", "ModelName", "a model was downloaded and verified; the last event"};
inline constexpr Event ModelError{"model:error", "ModelError", "a download failed; the last event"};
inline constexpr Event ModelCanceled{"model:canceled", "ModelName", "a download ended after a cancel; the last event"};
// Has no keys to say which model changed, so a listener has to ask again, for example with
// ListModels or ModelCatalog.
inline constexpr Event ModelsChanged{"model:changed", "ModelsChanged",
                                     "a model file appeared in or left the model folder"};
inline constexpr Event FilesOpened{"files:opened", "FilesOpened", "files were handed to the program from outside"};
inline constexpr Event MediaProbed{"media:probed", "MediaProbed", "one file of a ProbeMediaFiles batch was read"};
// Carries only the batch, as the files were reported one by one before it. A page that waits for a
// whole batch should wait for this and not count reports.
inline constexpr Event MediaProbesDone{"media:done", "MediaProbesDone",
                                       "the last event of a ProbeMediaFiles batch"};
}  // namespace event

// Works like methods: a new event has to be added here by hand, since declaring the constant alone
// leaves it out of any walk over the list.
inline constexpr std::array events{
    &event::TranscribeProgress, &event::TranscribeResult, &event::TranscribeError, &event::TranscribeCanceled,
    &event::ModelProgress,      &event::ModelDone,        &event::ModelError,      &event::ModelCanceled,
    &event::ModelsChanged,      &event::FilesOpened,      &event::MediaProbed,     &event::MediaProbesDone,
};

}  // namespace lq::backend::contract
