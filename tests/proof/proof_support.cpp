/*
 * Thin wrappers over the shared test support; a round trip decodes, then encodes again.
 */
#include "proof_support.h"

#include "tests/support/process.h"
#include "tests/support/text_model.h"

const std::string& DriverPath() {
    return RunnableByAnyone(CORVEL_UPDATE_DRIVER);
}

std::string TextRoundTrip(const std::string& bytes) {
    return ModelEncode(ModelDecode(bytes));
}
