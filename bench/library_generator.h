#pragma once
// Realistic note libraries for benchmarks.
