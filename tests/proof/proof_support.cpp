#include "proof_support.h"

#include "tests/support/text_model.h"

const std::string& DriverPath() {
    static const std::string path = CORVEL_UPDATE_DRIVER;
    return path;
}

std::string TextRoundTrip(const std::string& bytes) {
    return ModelEncode(ModelDecode(bytes));
}
