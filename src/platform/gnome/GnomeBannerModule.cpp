/*
 * Reports whether the desktop's notification banners are switched off by reading the show-banners
 * key of the notifications schema each time, and calls back when that key changes. The entry
 * function checks that the schema and the key exist before it creates the settings object, and
 * returns null otherwise.
 */
#include "platform/GnomeBanners.h"

#include <gio/gio.h>

#include <utility>

namespace {

constexpr char kSchema[] = "org.gnome.desktop.notifications";
constexpr char kKey[] = "show-banners";

class GSettingsBanners final : public GnomeBanners {
public:
    GSettingsBanners(GSettings *settings, std::function<void()> changed)
        : m_settings(settings), m_changed(std::move(changed))
    {
        // this is passed as the handler's user data, which lets the destructor disconnect exactly
        // these handlers.
        g_signal_connect(m_settings, "changed::show-banners", G_CALLBACK(&GSettingsBanners::onChanged), this);
    }
    ~GSettingsBanners() override
    {
        // Disconnected before the unref, so no change signal can reach this object after it is
        // destroyed, even if the settings object lives on.
        g_signal_handlers_disconnect_by_data(m_settings, this);
        g_object_unref(m_settings);
    }
    GSettingsBanners(const GSettingsBanners &) = delete;
    GSettingsBanners &operator=(const GSettingsBanners &) = delete;

    // Read each time: cheap, and right even where the change signal never comes.
    bool hidden() const override { return !g_settings_get_boolean(m_settings, kKey); }

private:
    static void onChanged(GSettings *, const char *, gpointer self)
    {
        auto *banners = static_cast<GSettingsBanners *>(self);
        if (banners->m_changed) banners->m_changed();
    }

    GSettings *m_settings;
    std::function<void()> m_changed;
};

} // namespace

extern "C" GnomeBanners *zelvopop_create_gnome_banners(std::function<void()> changed)
{
    // g_settings_new() aborts the program for a schema that is not installed.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    // TRUE makes the lookup also search the parent schema sources.
    GSettingsSchema *schema = g_settings_schema_source_lookup(source, kSchema, TRUE);
    if (!schema) return nullptr;
    GnomeBanners *banners = nullptr;
    if (g_settings_schema_has_key(schema, kKey))
        banners = new GSettingsBanners(g_settings_new_full(schema, nullptr, nullptr), std::move(changed));
    g_settings_schema_unref(schema);
    return banners;
}
