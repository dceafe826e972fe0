// The raster job's refusals (names out of the image folder, links on the
// way, PNG names taken) hold for a user who is not root, and where the
// kernel's openat2 is missing or refused, so that names are resolved by the
// walk that stands in for it.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "support/restricted_run.h"
#include "support/test_server.h"

namespace {

TEST(RasterJobRestricted, RefusalsHoldAsNobodyAndWithoutOpenat2) {
  gk::testing::expect_passes_restricted(
      "RasterJob.Refuses*:RasterJob.RootsJobDoesNotFollowALinkAnotherUserPlanted:"
      "RasterJob.RecognisesRasterNamesAndPutsEachPngBesideItsRaster",
      {{"as nobody", true, 0},
       {"openat2 missing", false, ENOSYS},
       {"openat2 refused", false, EPERM},
       {"openat2 missing, as nobody", true, ENOSYS}},
      {std::string(gk::testing::kTestServerUriVariable) + "=" + gk::testing::test_server_uri()});
}

}  // namespace
