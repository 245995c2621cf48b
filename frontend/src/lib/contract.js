// Generated from app/backend/contract.hpp and the engine's option rules by lq-contract-js;
// do not edit.
// The page-backend contract: the bound methods, the events, and the records they carry.
// Sizes, times and counts are whole numbers; a key in brackets is left out when empty.

/** The backend's bound methods, by name. */
export const METHODS = Object.freeze({
  StartTranscription: 'StartTranscription',
  CancelTranscription: 'CancelTranscription',
  ProbeMedia: 'ProbeMedia',
  ProbeMediaFiles: 'ProbeMediaFiles',
  MediaExtensions: 'MediaExtensions',
  ListModels: 'ListModels',
  ModelCatalog: 'ModelCatalog',
  DownloadModel: 'DownloadModel',
  CancelModelDownload: 'CancelModelDownload',
  DeleteModel: 'DeleteModel',
  RevealInFinder: 'RevealInFinder',
  PickMediaFile: 'PickMediaFile',
  PickMediaFiles: 'PickMediaFiles',
  Ping: 'Ping',
  LoadSession: 'LoadSession',
  SaveSettings: 'SaveSettings',
  SaveJobs: 'SaveJobs',
  ReopenResult: 'ReopenResult',
  OpenFile: 'OpenFile',
  Languages: 'Languages',
  MediaHandle: 'MediaHandle',
  NotifyQueueFinished: 'NotifyQueueFinished',
  ModelFolder: 'ModelFolder',
  OpenModelFolder: 'OpenModelFolder',
  SaveTranscript: 'SaveTranscript',
  SaveTranscriptAs: 'SaveTranscriptAs',
  ExportFormats: 'ExportFormats',
  SaveDraft: 'SaveDraft',
  DiscardDraft: 'DiscardDraft',
  Drafts: 'Drafts',
  PickFolder: 'PickFolder',
  DesktopLanguages: 'DesktopLanguages',
  PlanQueue: 'PlanQueue',
});

/** The events the backend sends, each with one payload. */
export const EVENTS = Object.freeze({
  /** the engine reported on a running job */
  TRANSCRIBE_EVENT: 'transcribe:event',
  /** the job succeeded; its last event */
  TRANSCRIBE_RESULT: 'transcribe:result',
  /** the job failed; its last event */
  TRANSCRIBE_ERROR: 'transcribe:error',
  /** the job ended after a cancel; its last event */
  TRANSCRIBE_CANCELED: 'transcribe:canceled',
  /** a download received bytes */
  MODEL_PROGRESS: 'model:progress',
  /** a model was downloaded and verified; the last event */
  MODEL_DONE: 'model:done',
  /** a download failed; the last event */
  MODEL_ERROR: 'model:error',
  /** a download ended after a cancel; the last event */
  MODEL_CANCELED: 'model:canceled',
  /** a model file appeared in or left the model folder */
  MODEL_CHANGED: 'model:changed',
  /** files were handed to the program from outside */
  FILES_OPENED: 'files:opened',
  /** one file of a ProbeMediaFiles batch was read */
  MEDIA_PROBED: 'media:probed',
  /** the last event of a ProbeMediaFiles batch */
  MEDIA_DONE: 'media:done',
});

/** The longest subtitle line a job may ask for. */
export const MAX_LINE_CHARS = 1000;

/** Models that cannot translate, with the reason the user reads. */
export const NO_TRANSLATE = Object.freeze({
  'large-turbo': 'The large-turbo model cannot translate; it answers in the spoken language.',
});

/**
 * The request for one transcription.
 * @typedef {object} TranscribeJob
 * @property {string} inputPath the media file to transcribe
 * @property {string} language spoken-language code; empty or blanks: detected
 * @property {string} modelName catalogue name of the model
 * @property {boolean} translate translate the speech into English
 * @property {boolean} timestamps also write the SRT and WebVTT files
 * @property {string} outputDir folder for the transcript files; empty: next to the input. A chosen folder that is gone or read-only fails the job before any tool runs
 * @property {number} maxLineChars longest subtitle line, two lines a cue; 0: one cue a segment
 * @property {boolean} [skipSilence] recognise only the speech the voice-activity model finds; times stay the file's
 * @property {boolean} [quickDecoding] greedy decoding instead of the tool's beam search
 * @property {number} [threads] the job's share of the processors when several files run at once; absent or 0: as many as are idle when it starts
 */

/**
 * One progress report of a running job.
 * @typedef {object} TranscribeEvent
 * @property {string} jobId
 * @property {string} stage probing, extracting_audio, transcribing, finalizing or done
 * @property {string} message a short text or one line of the tool's output; may be empty
 * @property {number} progress 0..1; 0 in reports that carry none
 * @property {number} mediaDoneMs how far into the media the transcript has reached; 0 when unknown
 * @property {Segment} [segment] the segment the message printed, as it is recognised; without words
 */

/**
 * One word of a segment, with its times.
 * @typedef {object} Word
 * @property {number} startMs milliseconds from the start of the media, inside its segment
 * @property {number} endMs
 * @property {string} text with its leading blank when it follows another word
 */

/**
 * One timed piece of a transcript.
 * @typedef {object} Segment
 * @property {number} startMs milliseconds from the start of the media
 * @property {number} endMs
 * @property {string} text
 * @property {Word[]} [words] in order; absent when the tool gave no word times
 */

/**
 * A passage that may be the recogniser looping.
 * @typedef {object} Repeat
 * @property {number} firstSegment index into segments
 * @property {number} lastSegment index into segments, inclusive
 * @property {number} startMs
 * @property {number} endMs
 */

/**
 * The outcome of a successful job.
 * @typedef {object} TranscribeResult
 * @property {string} jobId '' from ReopenResult
 * @property {string} text the whole transcript, one segment a line
 * @property {string} textPath
 * @property {string} [srtPath] only when the job asked for timestamps
 * @property {string} [vttPath] only when the job asked for timestamps
 * @property {string} [jsonPath]
 * @property {number} durationMs the processing time, from the engine's start to its result; not the media's length
 * @property {Segment[]} [segments] absent when the tool's JSON transcript gave none
 * @property {string} [ranOn] "GPU: <device>" or "CPU, <n> threads"
 * @property {Repeat[]} [repeats] passages that repeat as a looping recogniser's would; the files keep them
 * @property {SoundTrack} [soundTrack] only when the file had several sound tracks: the one heard
 */

/**
 * Which of several sound tracks a run heard.
 * @typedef {object} SoundTrack
 * @property {number} number its place among the file's sound tracks, 1 for the first
 * @property {number} count how many sound tracks the file has
 * @property {string} [language] the language the file names for it
 */

/**
 * A job that failed.
 * @typedef {object} TranscribeError
 * @property {string} jobId
 * @property {string} error the whole message, tool output included
 * @property {string} [kind] the problem's name; absent when the message says it best
 */

/**
 * A job that ended cancelled.
 * @typedef {object} TranscribeCanceled
 * @property {string} jobId
 */

/**
 * What a probe learned about one media file.
 * @typedef {object} MediaInfo
 * @property {string} path exactly as the page passed it
 * @property {string} name the file name
 * @property {number} sizeBytes
 * @property {number} durationMs the media's play length; not a processing time
 * @property {number} soundTracks how many sound tracks; a run hears the default one
 */

/**
 * One file of a ProbeMediaFiles batch, as soon as it is read.
 * @typedef {object} MediaProbed
 * @property {string} batch what ProbeMediaFiles returned
 * @property {string} path exactly as the page passed it
 * @property {string} name the file name
 * @property {MediaInfo} [info] the file's facts; absent when it was not added
 * @property {string} [error] why it was not added: the message
 * @property {string} [kind] and the problem's name, when there is one
 */

/**
 * Every file of a batch has been reported.
 * @typedef {object} MediaProbesDone
 * @property {string} batch
 */

/**
 * One row of the model catalogue.
 * @typedef {object} ModelInfo
 * @property {string} name
 * @property {number} sizeBytes as the catalogue states it
 * @property {boolean} installed
 * @property {number} diskBytes the installed file's own size; 0 when not installed
 * @property {number} partBytes bytes a later download continues from; 0 when none
 */

/**
 * Bytes of a download so far.
 * @typedef {object} ModelProgress
 * @property {string} name
 * @property {number} received
 * @property {number} total
 */

/**
 * A download that ended, named by its model.
 * @typedef {object} ModelName
 * @property {string} name
 */

/**
 * A download that failed.
 * @typedef {object} ModelError
 * @property {string} name
 * @property {string} error the downloader's message
 * @property {string} kind unreachable, interrupted, damaged, disk_space or other
 * @property {number} [neededBytes] disk_space only
 * @property {number} [freeBytes] disk_space only
 */

/**
 * The model folder changed on disk.
 * @typedef {Record<string, never>} ModelsChanged
 */

/**
 * Files handed to the program from outside.
 * @typedef {object} FilesOpened
 * @property {string[]} paths
 */

/**
 * A spoken language the engine knows.
 * @typedef {object} Language
 * @property {string} code
 * @property {string} name
 */

/**
 * The settings kept between runs.
 * @typedef {object} SessionSettings
 * @property {string} preset '' until the user has chosen one
 * @property {string} advancedModel
 * @property {string} language
 * @property {boolean} translate
 * @property {boolean} subtitles
 * @property {number} maxLineChars 0: one subtitle cue a segment
 * @property {boolean} [skipSilence] written when it differs from the default (off)
 * @property {string} [decoding] 'quick' (greedy) or 'thorough' (beam search); absent or '': the preset's
 * @property {number} [filesAtOnce] how many files the queue runs side by side; absent or 0: as the machine allows
 * @property {string} [outputDir] 'Save transcripts to': a folder the user chose; absent or '': next to each file
 * @property {string} [uiLanguage] the interface language picked in the page (a catalogue's tag); absent or '': the desktop's
 */

/**
 * The settings a finished item ran with.
 * @typedef {object} JobSettings
 * @property {string} modelName
 * @property {string} language
 * @property {boolean} translate
 * @property {boolean} timestamps
 * @property {number} maxLineChars
 * @property {boolean} [skipSilence] written when on
 * @property {boolean} [quickDecoding] written when on
 * @property {string} [outputDir] the folder the item ran with, frozen with its other settings; absent or '': next to its input
 */

/**
 * The files a finished item wrote.
 * @typedef {object} SavedResult
 * @property {string} textPath
 * @property {string} [jsonPath]
 * @property {string} [srtPath]
 * @property {string} [vttPath]
 * @property {number} durationMs the processing time, as in TranscribeResult
 * @property {number} finishedAt milliseconds since 1970, UTC
 */

/**
 * One item of the job list kept between runs.
 * @typedef {object} SessionJob
 * @property {string} path
 * @property {string} name
 * @property {number} sizeBytes
 * @property {number} durationMs the media's play length, as in MediaInfo
 * @property {string} status new, done, failed, or running as the page saves it; running comes back from LoadSession as interrupted
 * @property {JobSettings} [settings] done items only
 * @property {SavedResult} [result] done items only
 * @property {string} [error] failed items only: the message
 * @property {string} [kind] failed items only: the problem's name
 * @property {string} [gone] from LoadSession only: why the transcript cannot be shown, in the user's words
 * @property {boolean} [edited] its files hold the user's corrections (SaveTranscript); kept by the backend
 */

/**
 * What LoadSession gives.
 * @typedef {object} Session
 * @property {SessionSettings | null} settings null until saved once
 * @property {SessionJob[]} jobs
 */

/**
 * An item's corrected segments, to save or keep as a draft.
 * @typedef {object} EditedTranscript
 * @property {string} textPath the item's transcript, as its result names it
 * @property {Segment[]} segments the whole corrected transcript
 */

/**
 * What SaveTranscript did.
 * @typedef {object} SaveOutcome
 * @property {boolean} saved false: nothing was written, problem says why
 * @property {string} [textPath] saved only; the same names as before
 * @property {string} [jsonPath]
 * @property {string} [srtPath]
 * @property {string} [vttPath]
 * @property {string} [text] saved only: the new plain text
 * @property {boolean} [edited] saved only: true
 * @property {string} [problem] refused only: changed_on_disk — offer Save As
 * @property {string} [message] refused only: the sentence to show
 * @property {string[]} [changed] refused only: the files changed outside since this program wrote them
 */

/**
 * What Save As writes.
 * @typedef {object} SaveAsRequest
 * @property {string} inputPath the item's media file; its name, with the format's extension, is offered
 * @property {string} [textPath] the item's transcript: the dialog opens in its folder
 * @property {string} [format] the format chosen first (an ExportFormat name); default txt
 * @property {Segment[]} segments
 * @property {boolean} [times] Markdown, HTML, DOCX and PDF show each segment's start time
 * @property {number} [maxLineChars] SRT and WebVTT lines; 0: a cue per segment
 */

/**
 * The file Save As wrote.
 * @typedef {object} SavedAs
 * @property {string} path where the file was written
 * @property {string} format the format chosen in the dialog
 */

/**
 * One format of Save As.
 * @typedef {object} ExportFormat
 * @property {string} name txt, timed, srt, vtt, json, csv, tsv, lrc, md, html, docx or pdf
 * @property {string} ext with its dot
 * @property {string} label as the save dialog shows it
 */

/**
 * Unsaved corrections kept from an earlier run.
 * @typedef {object} Draft
 * @property {string} textPath
 * @property {Segment[]} segments
 * @property {number} savedAt milliseconds since 1970, UTC
 */

/**
 * What PlanQueue is asked.
 * @typedef {object} QueueRequest
 * @property {string} modelName the model the waiting files use
 * @property {number} waiting how many files wait to start
 * @property {number} filesAtOnce the user's 'Files at once'; 0: automatic
 */

/**
 * How many files run at once, and each one's threads.
 * @typedef {object} QueuePlan
 * @property {number[]} threads one entry a file that may run at once: its threads (TranscribeJob.threads)
 * @property {string} limit what held the number down: files, processors, memory or setting
 */

/**
 * What each method takes and resolves with.
 * @typedef {{
 *   StartTranscription: { args: [TranscribeJob], result: string },
 *   CancelTranscription: { args: [string], result: null },
 *   ProbeMedia: { args: [string], result: MediaInfo },
 *   ProbeMediaFiles: { args: [string[]], result: string },
 *   MediaExtensions: { args: [], result: string[] },
 *   ListModels: { args: [], result: string[] | null },
 *   ModelCatalog: { args: [], result: ModelInfo[] },
 *   DownloadModel: { args: [string], result: null },
 *   CancelModelDownload: { args: [string], result: null },
 *   DeleteModel: { args: [string], result: null },
 *   RevealInFinder: { args: [string], result: null },
 *   PickMediaFile: { args: [], result: string },
 *   PickMediaFiles: { args: [], result: string[] },
 *   Ping: { args: [], result: string },
 *   LoadSession: { args: [], result: Session },
 *   SaveSettings: { args: [SessionSettings], result: null },
 *   SaveJobs: { args: [SessionJob[]], result: null },
 *   ReopenResult: { args: [string], result: TranscribeResult },
 *   OpenFile: { args: [string], result: null },
 *   Languages: { args: [], result: Language[] },
 *   MediaHandle: { args: [string], result: string },
 *   NotifyQueueFinished: { args: [string], result: null },
 *   ModelFolder: { args: [], result: string },
 *   OpenModelFolder: { args: [], result: null },
 *   SaveTranscript: { args: [EditedTranscript], result: SaveOutcome },
 *   SaveTranscriptAs: { args: [SaveAsRequest], result: SavedAs | null },
 *   ExportFormats: { args: [], result: ExportFormat[] },
 *   SaveDraft: { args: [EditedTranscript], result: null },
 *   DiscardDraft: { args: [string], result: null },
 *   Drafts: { args: [], result: Draft[] },
 *   PickFolder: { args: [], result: string },
 *   DesktopLanguages: { args: [], result: string[] },
 *   PlanQueue: { args: [QueueRequest], result: QueuePlan },
 * }} Methods
 */

/**
 * The payload of each event.
 * @typedef {{
 *   'transcribe:event': TranscribeEvent,
 *   'transcribe:result': TranscribeResult,
 *   'transcribe:error': TranscribeError,
 *   'transcribe:canceled': TranscribeCanceled,
 *   'model:progress': ModelProgress,
 *   'model:done': ModelName,
 *   'model:error': ModelError,
 *   'model:canceled': ModelName,
 *   'model:changed': ModelsChanged,
 *   'files:opened': FilesOpened,
 *   'media:probed': MediaProbed,
 *   'media:done': MediaProbesDone,
 * }} Events
 */
