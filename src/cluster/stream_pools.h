// The workers' stream objects: one per rank and purpose, constructed closed before
// main so that no stream is ever built inside a timed window. A worker uses the
// entries of its own rank; rank 0 uses none.
#pragma once

#include <fstream>

#include "cluster/identity.h"

extern std::ofstream fout_temp_x_m[MAX_RANKS];  // stream file churn, writer side
extern std::ifstream fin_temp_x_m[MAX_RANKS];   // stream file churn, reader side
extern std::ofstream fout_temp1[MAX_RANKS];     // character write
extern std::ifstream fin_data1[MAX_RANKS];      // character read
extern std::ifstream fin_data1h[MAX_RANKS];     // block read
extern std::ofstream fout_data1[MAX_RANKS];     // block write
