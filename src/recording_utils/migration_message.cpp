/*
 * Builds the message shown for a legacy recording, with the conversion command to run and the name
 * of the file it produces.
 */
#include <filesystem>

#include <fmt/format.h>

#include "recording_utils/log_reader.h"

namespace halcyn::recording {

std::string migration_message(const std::string& path) {
    const std::filesystem::path input(path);
    std::filesystem::path output = input;
    // For example run.bin gives run.hlcn and a command without --output. An input already named
    // run.hlcn compares equal below, so its output becomes run.migrated.hlcn and is passed
    // explicitly.
    output.replace_extension("hlcn");
    std::string command;
    if (output == input) {
        // Converting in place would overwrite the input, so the output gets its own name.
        output = input;
        output.replace_extension("migrated.hlcn");
        command =
            fmt::format("halcyn_recording_migrate --input {} --output {}", path, output.string());
    } else {
        command = fmt::format("halcyn_recording_migrate --input {}", path);
    }
    return fmt::format(
        "{} is a pre-v1.0.0 recording; this API reads only the native .hlcn format. Convert it "
        "first:\n    {}\nThat writes {}. The visualizer also offers to convert a pre-v1.0.0 file "
        "when you open it.\nConverted recordings carry no sensor or host state \xe2\x80\x94 the "
        "pre-v1.0.0 format stored none \xe2\x80\x94 so their frames report it as absent.",
        path, command, output.string());
}

}  // namespace halcyn::recording
