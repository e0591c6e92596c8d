// site_assets.h: the status pages' own script and style sheet, built into
// the tool from console/cli/site/ (so that serving needs no files).
#ifndef QUORVA_CONSOLE_CLI_SITE_ASSETS_H_
#define QUORVA_CONSOLE_CLI_SITE_ASSETS_H_

namespace cli {

extern const char kStatusScript[];  // site/status.js
extern const char kStatusStyle[];   // site/style.css

}  // namespace cli

#endif  // QUORVA_CONSOLE_CLI_SITE_ASSETS_H_
