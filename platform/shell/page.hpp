#pragma once
// The page's files, compiled into the program by the embed step (tools/embed-page.cpp):
// nothing of the page is read from disk at run time.
#include <span>
#include <string_view>

namespace lq::shell {

struct EmbeddedFile {
  std::string_view path;  // relative to the page root: "index.html", "assets/index-1a2b.js"
  std::string_view data;
};

struct EmbeddedPage {
  std::span<const EmbeddedFile> files;

  const EmbeddedFile* find(std::string_view path) const {
    for (const auto& f : files) {
      if (f.path == path) return &f;
    }
    return nullptr;
  }
};

// The built page of frontend/ (or the fallback page when there is none), generated at
// build time into the program.
EmbeddedPage appPage();

}  // namespace lq::shell
