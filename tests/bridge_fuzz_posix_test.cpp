// The bridge's fuzz corpus replayed: every input its fuzzer kept and the
// hand-made seeds, through the same checks, on every `make test`; and the
// harness's reading of an input.
#include <gtest/gtest.h>

#include "fuzz/bridge_harness.h"
#include "tests/support/corpus.h"

namespace {

TEST(BridgeFuzzReplay, Seeds)
{
    support::replay("bridge_seeds", fuzz::check_bridge);
}

TEST(BridgeFuzzReplay, MinimisedCorpus)
{
    support::replay("bridge_corpus", fuzz::check_bridge);
}

}  // namespace
