/*
 * Collects the diagnostic records of a failed SQL call, the first at construction and later ones
 * through AddError.
 */
#include "dataaccess/csErrors.h"

namespace kalvora::dataaccess {

EcsSQLError::EcsSQLError(int32_t errorCode, const std::string& message, int32_t reserved1, int32_t reserved2)
    : EDatabaseError(message) {
  // Without this first record, ErrorCode() would call front() on an empty vector.
  AddError(errorCode, message, reserved1, reserved2);
}

void EcsSQLError::AddError(int32_t errorCode, const std::string& message, int32_t reserved1, int32_t reserved2) {
  FErrors.push_back(TcsError{errorCode, message, reserved1, reserved2});
}

}  // namespace kalvora::dataaccess
