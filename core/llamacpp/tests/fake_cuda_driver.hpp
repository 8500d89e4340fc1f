// The state of the stand-in NVIDIA driver library that the discovery tests
// load in place of the real one. A test opens the library, reaches this
// record through the exported symbol `fake_cuda_driver` and sets how each
// entry point answers; the probe then opens the same loaded library.
#pragma once

struct FakeCudaDriver {
  int version_status = 0;
  int version = 0;
  int init_status = 0;
  int count_status = 0;
  int count = 0;
  int failing_ordinal = -1;  // cuDeviceGet fails for this ordinal
  int attribute_status = 0;  // non-zero: every attribute read fails
  int cc_major[4] = {};
  int cc_minor[4] = {};
  int integrated[4] = {};
  // Written by cuDeviceGetPCIBusId; an empty text makes the call fail.
  char bus_ids[4][32] = {};
  // Observations.
  int init_calls = 0;
  bool version_read_before_init = false;
};
