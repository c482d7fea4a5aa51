// An asset table over Brotli-compressed built-in data: each entry stays
// compressed until it is served.
//
// Plain C++ (no GTK). The entries point at static data, which is not owned
// and must outlive the table. Safe to read from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/app_context.h"

namespace host {

struct CompressedAsset {
    std::string_view path;  // "/index.html"
    std::span<const uint8_t> brotli;
    std::string_view mime_type;
};

class CompressedAssetTable final : public AssetTable {
public:
    explicit CompressedAssetTable(std::vector<CompressedAsset> entries) : m_entries(std::move(entries)) {}

    // The decompressed asset; nothing when no entry has the path or its
    // data does not decompress.
    std::optional<Asset> get(std::string_view path) const override;
    std::vector<std::string> paths() const override;
    std::vector<std::string> global_csp_hashes() const override { return {}; }
    std::map<std::string, std::vector<std::string>> page_csp_hashes() const override { return {}; }

private:
    std::vector<CompressedAsset> m_entries;
};

// Decompresses a whole Brotli stream; nothing when it is damaged.
std::optional<std::string> brotli_decompress(std::span<const uint8_t> data);

}  // namespace host
