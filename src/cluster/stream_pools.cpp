/*
 * Defines the stream arrays; default construction leaves every slot without an open file.
 */
#include "cluster/stream_pools.h"

std::ofstream fout_temp_x_m[MAX_RANKS];
std::ifstream fin_temp_x_m[MAX_RANKS];
std::ofstream fout_temp1[MAX_RANKS];
std::ifstream fin_data1[MAX_RANKS];
std::ifstream fin_data1h[MAX_RANKS];
std::ofstream fout_data1[MAX_RANKS];
