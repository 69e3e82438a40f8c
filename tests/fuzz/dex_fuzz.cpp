// Reads the input as a data-exchange file "DEX.xml"; at most the table limit is read.
#include "FuzzSupport.h"
#include "model/Limits.h"
#include "shell/DataEx.h"
#include "shell/XmlDoc.h"

using namespace voren;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    xml::Document doc;
    std::string error;
    (void)xml::Parse(std::string_view(reinterpret_cast<const char*>(data), size), doc, &error);
    fuzz::WriteInput("DEX.xml", data, size);
    auto dex = TDataEx::CreateFromFile(fuzz::ScratchDir().string());
    if (dex) {
        dex->ReadTables();
        fuzz::Check(dex->dexTables.size() <= static_cast<size_t>(limits::MaxResultTables), "too many tables read");
    }
    return 0;
}
