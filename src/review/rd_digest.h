// The digest: the last step of a complete analysis, which sums up what the stages found into the
// warnings every front end shows under "需要处理" (lines left out, decisions applied or gone stale,
// failed form checks, missing other information, the red findings named).
#pragma once

namespace rd_result {
struct Result;
}

namespace rd_digest {

// Appends the digest warnings to the result's warnings.
void add_warnings(rd_result::Result& res);

}  // namespace rd_digest
