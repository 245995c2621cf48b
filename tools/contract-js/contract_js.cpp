// Prints the page's module of the page–backend contract: the method and event names as
// constants, every record as a JSDoc typedef, and the methods' and events' shapes the
// bridge is typed with. Usage: lq-contract-js > frontend/src/lib/contract.js
#include <cctype>
#include <cstdio>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/backend/contract.hpp"
#include "core/engine/whispercpp/options.hpp"

namespace {

using namespace lq::backend::contract;

std::string out;

void line(std::initializer_list<std::string_view> parts = {}) {
  for (auto p : parts) out += p;
  out += '\n';
}

// "transcribe:event" -> "TRANSCRIBE_EVENT".
std::string eventKey(std::string_view name) {
  std::string k;
  for (char c : name) k += c == ':' ? '_' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

void constants() {
  line({"/** The backend's bound methods, by name. */"});
  line({"export const METHODS = Object.freeze({"});
  for (const Method* m : methods) line({"  ", m->name, ": '", m->name, "',"});
  line({"});"});
  line();
  line({"/** The events the backend sends, each with one payload. */"});
  line({"export const EVENTS = Object.freeze({"});
  for (const Event* e : events) {
    line({"  /** ", e->when, " */"});
    line({"  ", eventKey(e->name), ": '", e->name, "',"});
  }
  line({"});"});
}

// Single-quoted JavaScript text; the rules' words hold no quote or backslash.
std::string jsText(std::string_view s) { return "'" + std::string(s) + "'"; }

void rules() {
  namespace w = lq::engine::whispercpp;
  line();
  line({"/** The longest subtitle line a job may ask for. */"});
  line({"export const MAX_LINE_CHARS = ", std::to_string(w::kMaxLineChars), ";"});
  line();
  line({"/** Models that cannot translate, with the reason the user reads. */"});
  line({"export const NO_TRANSLATE = Object.freeze({"});
  for (auto m : w::kNoTranslateModels) line({"  ", jsText(m), ": ", jsText(w::cannotTranslate(m)), ","});
  line({"});"});
}

void typedefs() {
  for (const Record& r : lq::backend::contract::records) {
    line();
    line({"/**"});
    std::string meaning(r.meaning);
    if (!meaning.empty()) meaning[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(meaning[0])));
    line({" * ", meaning, "."});
    if (r.fields.empty()) {
      line({" * @typedef {Record<string, never>} ", r.name});
    } else {
      line({" * @typedef {object} ", r.name});
      for (const Field& f : r.fields) {
        const std::string name = f.omitted ? "[" + std::string(f.name) + "]" : std::string(f.name);
        if (f.meaning.empty())
          line({" * @property {", f.type, "} ", name});
        else
          line({" * @property {", f.type, "} ", name, " ", f.meaning});
      }
    }
    line({" */"});
  }
}

void shapes() {
  line();
  line({"/**"});
  line({" * What each method takes and resolves with."});
  line({" * @typedef {{"});
  for (const Method* m : methods) {
    const std::string args = m->arg.empty() ? "[]" : "[" + std::string(m->arg) + "]";
    line({" *   ", m->name, ": { args: ", args, ", result: ", m->result, " },"});
  }
  line({" * }} Methods"});
  line({" */"});
  line();
  line({"/**"});
  line({" * The payload of each event."});
  line({" * @typedef {{"});
  for (const Event* e : events) line({" *   '", e->name, "': ", e->payload, ","});
  line({" * }} Events"});
  line({" */"});
}

}  // namespace

int main() {
  line({"// Generated from app/backend/contract.hpp and the engine's option rules by lq-contract-js;"});
  line({"// do not edit."});
  line({"// The page-backend contract: the bound methods, the events, and the records they carry."});
  line({"// Sizes, times and counts are whole numbers; a key in brackets is left out when empty."});
  line();
  constants();
  rules();
  typedefs();
  shapes();
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
