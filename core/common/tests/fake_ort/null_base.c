/* OrtGetApiBase is there but gives no API base. */
#include <onnxruntime_c_api.h>

const OrtApiBase* OrtGetApiBase(void) { return 0; }
