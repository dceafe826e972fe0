// graph-korvish images: bulk_image_handler.

#include <sys/stat.h>

#include <cerrno>

#include "commands/commands.h"
#include "commands/job_options.h"
#include "common/unique_fd.h"
#include "frame/tool_output.h"
#include "jobs/connection.h"
#include "jobs/jobs.h"

namespace gk::cli {

namespace {

// The thresholds are strict lower bounds: with --cx-threshold 100, an image of 100 rows is left
// alone and one of 101 passes that test.
constexpr Option kOptions[] = {
    kDbOption, kCollectionOption, kUriFileOption, kUriOption, kAnswerTimeoutOption,
    {"image-folder", "DIR", "folder of the raster files, which the stored names are relative to", true},
    {"cx-threshold", "N", "convert only images of more rows than N", false, "0"},
    {"cy-threshold", "N", "convert only images of more pixels a row than N", false, "0"},
    kSummaryQuietOption,
};

constexpr char kDetails[] =
    "Converts the raster files named by the collection's image documents into\n"
    "PNG files beside them and updates those documents, then prints how many it\n"
    "converted, left alone and refused, and why. A run that reads no document\n"
    "says so in one warning line (exit status 0).\n"
    "Exit status 1 when the job returns 1 (the URI cannot be parsed), or reports\n"
    "a database error, a refused or unanswered update, or a raster it could not\n"
    "convert for a fault of the machine (a full disk, say: one line each).\n"
    GK_CLI_ANSWER_TIMEOUT_HELP;

// The job takes the folder as a plain prefix of the stored names: a folder
// given without its slash would glue the names onto its own.
std::string image_folder(const Args& args) {
  std::string folder(args.text("image-folder"));
  // This test must come before folder.back() below, which is undefined for an empty string.
  if (folder.empty()) throw UsageError("--image-folder is empty");
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) throw Failure(system_error_text(folder));
  // stat succeeded here and set no error, so ENOTDIR is passed explicitly to get the usual system
  // wording.
  if (!S_ISDIR(st.st_mode)) throw Failure(system_error_text(folder, ENOTDIR));
  // For a stored name a.ras, the folder pics would otherwise give picsa.ras instead of pics/a.ras.
  // A folder that already ends in a slash stays as it is.
  if (folder.back() != '/') folder += '/';
  return folder;
}

int run(const Args& args) {
  ImagesJob job;
  job.db = args.text("db");
  job.collection = args.text("collection");
  job.cx_threshold = args.int32("cx-threshold", INT32_MIN, INT32_MAX);
  job.cy_threshold = args.int32("cy-threshold", INT32_MIN, INT32_MAX);
  // connection_uri also fills answers_bounded_by_tool through the pointer, so the URI and that
  // field come from the same call and should stay together.
  job.uri = connection_uri(args, AnswerBound::timeout, &job.answers_bounded_by_tool);
  // Checked before run_images, so a bad folder ends the command before the job starts.
  job.image_folder = image_folder(args);
  ImagesOutcome done = run_images(job);
  // The summary comes before the error is thrown, so a run that failed partway still shows what it
  // did to the documents it read.
  if (!quiet(args) && done.report.documents > 0) print_out(images_summary(job, done.report) + "\n");
  if (!done.error.empty()) throw Failure(done.error);
  // Reached only when the job reported no error; a failed query is therefore not mistaken for an
  // empty collection.
  if (done.report.documents == 0)
    tell(args.command().name, "warning: no document of " + job.db + "." + job.collection +
                                  " matched: " + kImageSelection.shown);
  return 0;
}

}  // namespace

constexpr Command kImagesCommand{
    "images", "Run bulk_image_handler: raster files of image documents into PNG files", "", 0, 0,
    kOptions, kDetails, run};

}  // namespace gk::cli
