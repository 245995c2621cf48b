/*
 * Checks the chosen folder in order: blank passes without touching the disk, a missing folder is
 * refused, and a failed write check is refused with the underlying message kept in the error.
 */
#include "app/backend/output_folder.hpp"

#include "platform/fs.hpp"

namespace lq::backend {

Status checkChosenFolder(const std::string& outputDir) {
  if (outputDir.find_first_not_of(" \t\n\v\f\r") == std::string::npos) return {};
  if (!fs::isDir(outputDir))
    return fail(Error("The folder chosen for transcripts is no longer there: " + outputDir)
                    .withProblem(Problem::FolderNotWritable));
  if (auto st = fs::checkWritable(outputDir); !st)
    return fail(Error::wrap("Transcripts cannot be written to the chosen folder: " + st.error().message(), st.error())
                    .withProblem(Problem::FolderNotWritable));
  return {};
}

}  // namespace lq::backend
