#include <brotli/decode.h>

#include <span>

#include "manifest/index_html_br.h"
#include "manifest/manifest.h"

namespace manifest {

namespace {

struct EmbeddedAsset {
    std::string_view path;
    std::span<const uint8_t> brotli;
    std::size_t served_size;
    std::string_view mime_type;
};

const EmbeddedAsset ASSETS[] = {
    {"/index.html", embedded::index_html_brotli, embedded::index_html_served_size, "text/html"},
};

// The table keeps each asset compressed and decompresses it on every get();
// the stub page is small and rarely served, so nothing is cached.
class EmbeddedAssetTable final : public host::AssetTable {
public:
    std::optional<host::Asset> get(std::string_view path) const override
    {
        for (const EmbeddedAsset& asset : ASSETS) {
            if (asset.path == path) {
                return decompress(asset);
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> paths() const override
    {
        std::vector<std::string> out;
        for (const EmbeddedAsset& asset : ASSETS) {
            out.emplace_back(asset.path);
        }
        return out;
    }

    std::vector<std::string> global_csp_hashes() const override { return {}; }
    std::map<std::string, std::vector<std::string>> page_csp_hashes() const override { return {}; }

private:
    static std::optional<host::Asset> decompress(const EmbeddedAsset& asset)
    {
        host::Asset out;
        out.bytes.resize(asset.served_size);
        std::size_t size = out.bytes.size();
        // The output buffer is exactly the size recorded at build time: a
        // stream that wants more, or ends short, is corrupt and is not served.
        const BrotliDecoderResult result =
            BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                    reinterpret_cast<uint8_t*>(out.bytes.data()));
        if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.served_size) {
            return std::nullopt;
        }
        out.mime_type = std::string(asset.mime_type);
        return out;
    }
};

}  // namespace

std::unique_ptr<host::AssetTable> make_asset_table()
{
    return std::make_unique<EmbeddedAssetTable>();
}

}  // namespace manifest
