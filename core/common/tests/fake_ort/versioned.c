/* Reports the version text in FAKE_ORT_VERSION (or "1.22.2"). */
#include <onnxruntime_c_api.h>
#include <stdlib.h>

static const OrtApi* get_api(uint32_t version) {
  (void)version;
  return 0;
}

static const char* version_string(void) {
  const char* v = getenv("FAKE_ORT_VERSION");
  return v ? v : "1.22.2";
}

static const OrtApiBase base = {get_api, version_string};

const OrtApiBase* OrtGetApiBase(void) { return &base; }
