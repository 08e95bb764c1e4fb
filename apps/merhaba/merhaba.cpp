// merhaba: hello in Turkish. The same tour of the operation table and the
// supervisor calls, with Turkish messages; built in the raw image form.
#include "apps/hello/hello_main.h"

namespace {

struct turkce {
    static constexpr const char* greeting = "Merhaba, ben bir Tavrel uygulamasıyım!\n";
    static constexpr const char* args = "argc=%d\n";
    static constexpr const char* arg = "  argv[%d] = '%s'\n";
    static constexpr const char* table_heading = "-- işlem tablosu --\n";
    static constexpr const char* ok = " - tamam\n";
    static constexpr const char* unexpected = " - BEKLENMEDİK\n";
    static constexpr const char* fs_name = "dosya sistemi: %s\n";
    static constexpr const char* write = "dosya yaz %s: %d";
    static constexpr const char* size_query = "dosya boyutu sorgusu: %d, boyut %u";
    static constexpr const char* read = "dosya oku: %d, %u bayt geri okundu";
    static constexpr const char* listing = "ls /: %d, %u girdi";
    static constexpr const char* mkdir = "dizin oluştur %s: %d";
    static constexpr const char* unlink = "sil %s: %d";
    static constexpr const char* gone = "silindikten sonra okuma: %d";
    static constexpr const char* ticks = "tik sayısı: %lu\n";
    static constexpr const char* slept = "uyku %lu: %lu tik geçti";
    static constexpr const char* slept_us = "time_us: %lu mikrosaniye geçti";
    static constexpr const char* yielded = "sıra verme: döndü\n";
    static constexpr const char* key = "tuş: %d\n";
    static constexpr const char* devices = "blok aygıt sayısı: %u\n";
    static constexpr const char* device = "  aygıt %u: %s, %lu blok, blok başına %u bayt, ada göre arama: %s\n";
    static constexpr const char* found = "bulundu";
    static constexpr const char* not_found = "bulunamadı";
    static constexpr const char* none = "yok";
    static constexpr const char* no_device = "olmayan aygıt araması: %s\n";
    static constexpr const char* null_read = "boş aygıtta okuma, yazma: %d, %d";
    static constexpr const char* sector = "%s blok 0 okuma: %d, son baytlar %x %x";
    static constexpr const char* net = "ağ bilgisi: %s\n";
    static constexpr const char* resolve = "ad çözümleme 127.0.0.1: %d, %u.%u.%u.%u";
    static constexpr const char* svc_heading = "-- sistem çağrıları --\n";
    static constexpr const char* svc_line = "svc yaz: bu satır 1 numaralı çağrıyla geldi\n";
    static constexpr const char* svc_print = "svc yaz: %ld";
    static constexpr const char* svc_ticks = "svc tik: %lu";
    static constexpr const char* svc_files = "svc dosya yaz: %ld, oku: %ld (%u bayt), sil: %ld";
    static constexpr const char* svc_dirs = "svc dizin oluştur: %ld, sil: %ld";
    static constexpr const char* svc_tasks = "svc uyku: %ld, sıra verme: %ld, tuş: %ld";
    static constexpr const char* svc_unknown = "svc 11 (bilinmeyen): %ld";
    static constexpr const char* failed = "merhaba: %d beklenmedik sonuç\n";
    static constexpr const char* passed = "merhaba: tüm denetimler geçti\n";
};

} // namespace

extern "C" int tsapp_main(const tsapp_api* api, int argc, char** argv)
{
    return hello::run<turkce>(api, argc, argv);
}
