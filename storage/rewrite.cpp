// rewrite.cpp: replacing the data file from the table.
#include "storage.h"

bool rewrite(const std::vector<int>& /*rows*/)
{
    return false;  // placeholder until the safe rewrite lands
}

void remove_stale_rewrites() {}
