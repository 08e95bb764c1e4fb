// dosya: filetest in Turkish. Çok kümeli dosya G/Ç denemesi ve disk
// ölçümü; raw image form.
#include "apps/filetest/filetest_main.h"

namespace {

// Supplies the Turkish message texts and hands them as a template argument to filetest::run, which
// does the testing and timing. The functions there read the members by name and pass their
// arguments by position, so each format must keep the number, order and types of its conversions.
// The struct is used as a type and no object of it is made.
struct turkce {
    static constexpr const char* banner = "dosya: %s üzerinde çok kümeli dosya G/Ç, %u dosya\n";
    static constexpr const char* file_ok = "  %s: %u bayt yazıldı, geri okundu ve doğrulandı (%lu + %lu tik)\n";
    static constexpr const char* replaced = "  %s: daha kısa bir dosyayla değiştirildi, doğrulandı\n";
    static constexpr const char* removed = "  tüm deneme dosyaları silindi\n";
    static constexpr const char* word_write = "yazma";
    static constexpr const char* word_read = "okuma";
    // The rate arrives as hundredths split in two: 1205 becomes 12 and 5, and %02lu pads the 5 so
    // that the line reads 12.05.
    static constexpr const char* rate = "  %s: %lu bayt %lu tikte = %lu.%02lu MB/s\n";
    static constexpr const char* rate_unseen = "  %s: %lu bayt bir tikten kısa sürede\n";
    static constexpr const char* passed = "dosya: BAŞARILI\n";
    static constexpr const char* write_failed = "dosya: %s yazılamadı (%u bayt): %d\n";
    static constexpr const char* size_wrong = "dosya: %s: boyut sorgusu %d, %u bayt verdi, yazılan %u\n";
    static constexpr const char* read_failed = "dosya: %s okunamadı: %d, %u / %u bayt\n";
    static constexpr const char* mismatch = "dosya: %s: %u. bayt %x, beklenen %x\n";
    static constexpr const char* unlink_failed = "dosya: %s silinemedi (%d)\n";
    // The two limits are filled in from max_bytes / kib, which is 4096, and max_runs, which is 15.
    static constexpr const char* usage = "Kullanım: dosya [KIB [TEKRAR [AYGIT]]] | dosya raw AYGIT KIB [TEKRAR]   (KIB 1..%lu, TEKRAR 1..%lu)\n";
    static constexpr const char* bench_run = "  tekrar %lu: yazma %lu tik, okuma %lu tik\n";
    // The %s before each rate takes ">" when the median time is 0 microseconds, since the true
    // rate is then only known to be higher.
    static constexpr const char* bench_result = "dosya: %s %lu KiB x %lu: yazma %s%lu.%02lu MB/s, okuma %s%lu.%02lu MB/s (ortanca %lu / %lu tik)\n";
    static constexpr const char* raw_failed = "dosya: %s: %lu. blokta aktarım başarısız: %d\n";
    static constexpr const char* raw_no_device = "dosya: '%s' adlı yeterince büyük aygıt yok\n";
    static constexpr const char* mount_failed = "dosya: %s bağlanamadı\n";
};

} // namespace

extern "C" int tsapp_main(const tsapp_api* api, int argc, char** argv)
{
    return filetest::run<turkce>(api, argc, argv);
}
