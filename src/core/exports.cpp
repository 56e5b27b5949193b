/*
 * Builds the clipboard and file texts from readout fields by plain concatenation; one label both
 * starts the file name and forms the first line of the content.
 */
#include "core/exports.h"

namespace core {

namespace {

const char* labelOf(FileExport kind) {
    switch (kind) {
        case FileExport::Rgb:
            return "RGB";
        case FileExport::Hls:
            return "HLS";
        case FileExport::Cmyk:
            return "CMYK";
        case FileExport::Hex:
            return "HEX";
        case FileExport::HexVcl:
            return "HEX+VCL";
        case FileExport::XY:
            return "X,Y";
    }
    return "";
}

}  // namespace

std::string joined(const std::vector<std::string>& texts) {
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        out += texts[i];
    }
    return out;
}

ExportFile exportFile(FileExport kind, const std::vector<std::string>& fields) {
    const std::string label = labelOf(kind);
    std::string values;
    // X and Y run together in the name only: fields 1024 and 768 give 1024768 there, while the
    // values line in the content still reads 1024,768.
    if (kind == FileExport::XY) {
        for (const std::string& field : fields) values += field;
    } else {
        values = joined(fields);
    }
    return {label + "," + values + ".txt", {label + "\r\n", joined(fields) + "\r\n"}};
}

}  // namespace core
