// The CTDB's table-of-contents ID: a disc whose ID is known, and discs whose
// IDs Python's hashlib and base64 give.
#include <gtest/gtest.h>

#include "analysis/ctdb_toc.h"

namespace {

TEST(CtdbToc, IdsOfDiscs) {
  // The table of contents 4+96+2D2B+6256+B327+D84A: tracks 1 to 4, their
  // starts and the lead-out in sectors, the first at 0x96 (the lead-in).
  const std::uint64_t in = 0x96;
  EXPECT_EQ(ctdb_toc_id({0, 0x2D2B - in, 0x6256 - in, 0xB327 - in}, 0xD84A - in),
            "VukMWWItblELRM.CEFpXxw0FlME-");
  // Expected values from:
  // python3 -c "import base64, hashlib; t = ''.join('%08X' % x for x in
  //   OFFSETS).ljust(800, '0'); print(base64.b64encode(hashlib.sha1(
  //   t.encode()).digest()).decode().translate(str.maketrans('+/=', '._-')))"
  // with OFFSETS the starts after the first and the lead-out, each less
  // the first start.
  struct disc {
    std::vector<std::uint64_t> starts;
    std::uint64_t lead_out;
    const char* id;
  };
  const disc discs[] = {
      {{0}, 1000, "EJFk_Wc2AcSN8NtqCvDQG8hT6e8-"},
      {{150, 20000}, 40000, "TQD5TFOMMGqc1urCbjJkIi3LnTQ-"},
      {{0, 12, 99999}, 449999, "nCV.Zw4acFqD7A7UQS5A169Bc7k-"},
  };
  for (const disc& d : discs) EXPECT_EQ(ctdb_toc_id(d.starts, d.lead_out), d.id) << d.lead_out;
  EXPECT_EQ(ctdb_toc_id({}, 100), "");
  EXPECT_EQ(ctdb_toc_id(std::vector<std::uint64_t>(100, 0), 100), "");
  EXPECT_EQ(ctdb_toc_id({0, 200}, 100), "");
}

}  // namespace
