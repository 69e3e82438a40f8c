#pragma once
// A project for CT, dose and structure imports in tests: the folder and Id it
// imports into, no CT model yet, every question answered yes.
#include "geometry/CTImport.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>

namespace vtest {

class ScratchCTProject : public voren::ICTImportProject {
public:
    ScratchCTProject(std::filesystem::path folder, std::string id, int32_t materials = 5)
        : folder_(std::move(folder)), id_(std::move(id)), materials_(materials) {}
    voren::ProjectGeometry Geometry() const override { return {folder_, id_, materials_}; }
    bool HasCTModel() const override { return false; }
    bool ConfirmDeleteCurrentCT() override { return true; }
    bool DeleteCurrentCTFiles() override { return true; }
    void SetCommonIso(const voren::T3DFPoint&) override {}
    bool SaveProject() override { return true; }

private:
    std::filesystem::path folder_;
    std::string id_;
    int32_t materials_;
};

} // namespace vtest
