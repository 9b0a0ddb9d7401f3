// pixmill: runs member calls on one Image object, from -c options and then a file or stdin.
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image_library/image.h"
#include "image_library/page_context.h"
#include "image_library/pixmill_script.h"

namespace {

// Built at start-up, so the default shown is the compiled-in constant, never a value given with
// --max-pixels.
const std::string kUsage =
    "usage: pixmill [--page-root DIR] [--max-pixels N] [--strict] [-c LINE]... [FILE | -]\n"
    "Runs member calls of one Image object: each -c LINE in order, then the lines of FILE\n"
    "(standard input for \"-\", or when neither FILE nor -c is given).\n"
    "  LINE is  Member arg \"arg with blanks\" ...  |  Property = value  |  Property\n"
    "  --page-root DIR  map file names below DIR and write error reports to standard output\n"
    "  --max-pixels N   refuse images larger than N pixels with \"Out of memory\"\n"
    "                   (default " +
    std::to_string(sw::CRaster::kDefaultPixelLimit) +
    ")\n"
    "  --strict         exit with status 1 when any member reported a failure\n";

// Prints the problem and the usage text to standard error. The 2 it returns is main's exit status
// for any command-line mistake, kept apart from the 1 that --strict gives.
int usage(const std::string& problem) {
  std::cerr << "pixmill: " << problem << '\n' << kUsage;
  return 2;
}

// A whole positive number of pixels, or no value.
std::optional<uint64_t> pixelCount(const std::string& text) {
  // At most 18 digits stays below 10^18, which fits uint64_t, so stoull cannot throw. The digit
  // check also keeps out signs and blanks that stoull would accept. "000" passes the check but
  // gives 0 and is refused.
  if (text.empty() || text.size() > 18 ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const uint64_t n = std::stoull(text);
  if (n == 0) return std::nullopt;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> lines;
  std::string pageRoot;
  std::string file;
  bool strict = false;
  bool haveFile = false;
  // Options are read in order. Each -c adds a line in the order given, while a repeated
  // --page-root or --max-pixels keeps its last value. "-" is taken as FILE; any other word
  // starting with "-" is an unknown option.
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (arg == "--strict") {
      strict = true;
    } else if (arg == "--page-root" || arg == "-c") {
      if (i + 1 >= argc) return usage(arg + " needs a value");
      (arg == "-c" ? lines.emplace_back() : pageRoot) = argv[++i];
    } else if (arg.rfind("--page-root=", 0) == 0) {
      pageRoot = arg.substr(12);
    } else if (arg == "--max-pixels" || arg.rfind("--max-pixels=", 0) == 0) {
      if (arg == "--max-pixels" && i + 1 >= argc) return usage(arg + " needs a value");
      const auto limit = pixelCount(arg == "--max-pixels" ? argv[++i] : arg.substr(13));
      if (!limit) return usage("--max-pixels needs a whole number of pixels above 0");
      // The pixel limit is process-wide and applies to every raster created from here on.
      sw::CRaster::setPixelLimit(*limit);
    } else if (arg != "-" && arg.size() > 1 && arg[0] == '-') {
      return usage("unknown option " + arg);
    } else if (haveFile) {
      return usage("only one FILE may be given");
    } else {
      file = arg;
      haveFile = true;
    }
  }

  auto image = std::make_shared<sw::Image>();
  // An empty --page-root= installs no page context. Otherwise error reports go to standard output,
  // interleaved with printed values.
  if (!pageRoot.empty()) {
    image->setPageContext(std::make_shared<sw::DirectoryPageContext>(pageRoot, std::cout));
  }
  sw::PixmillScript script(*image, std::cout, std::cerr);
  for (const auto& line : lines)
    script.runLine(line);
  if (haveFile && file != "-") {
    std::ifstream in(file);
    if (!in) {
      std::cerr << "pixmill: cannot read " << file << '\n';
      return 2;
    }
    script.runStream(in);
  } else if (haveFile || lines.empty()) {
    script.runStream(std::cin);
  }
  std::cout.flush();
  // With --strict, a failure anywhere among the -c lines or the stream gives status 1.
  return strict && script.anyFailure() ? 1 : 0;
}
