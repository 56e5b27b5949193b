#pragma once
// The texts of the exports: readout texts joined for the clipboard, and the name and
// content of an exported text file. Field texts are taken as they stand, byte for byte;
// nothing is trimmed, quoted or escaped.

#include <string>
#include <vector>

namespace core {

// The texts separated by single commas: no blanks, no trailing separator, no line end.
std::string joined(const std::vector<std::string>& texts);

// The six file exports, one per readout group (the hexadecimal group has two).
enum class FileExport { Rgb, Hls, Cmyk, Hex, HexVcl, XY };

struct ExportFile {
    std::string name;
    // The file's content as the steps that write it: the label line, then the values line,
    // each ending in CR LF.
    std::vector<std::string> chunks;
};

// The file for an export of the given field texts, in the group's order (R, G, B; H, L, S;
// C, M, Y, K; the hexadecimal value; the name readout; X, Y). The name is the label, ",",
// the values and ".txt"; the values are comma-separated except for X,Y, whose coordinates
// follow each other directly ("X,Y,1024768.txt").
ExportFile exportFile(FileExport kind, const std::vector<std::string>& fields);

}  // namespace core
