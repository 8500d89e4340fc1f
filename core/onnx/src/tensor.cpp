#include "ardvex/onnx/tensor.hpp"

namespace ardvex::onnx {

std::vector<int64_t> tensor_shape(const Ort::Value& value) {
  return value.GetTensorTypeAndShapeInfo().GetShape();
}

}  // namespace ardvex::onnx
