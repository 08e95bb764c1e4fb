// hesap: calc in Turkish. Fibonacci sayıları ve asal sayılar; argümansız
// F(30)'a kadar diziyi yazar ve bir milyona kadar asalları sayar.
#include "apps/calc/calc_main.h"

namespace {

struct turkce {
    static constexpr const char* banner = "hesap: Fibonacci sayıları ve asal sayılar\n";
    static constexpr const char* word_fib = "fib";
    static constexpr const char* word_primes = "asal";
    static constexpr const char* word_isprime = "asalmi";
    static constexpr const char* fib_sequence = "Fibonacci:";
    static constexpr const char* fib_result = "F(%lu) = %lu\n";
    static constexpr const char* fib_too_big = "hesap: F(n) 64 bite yalnızca n = %lu'e kadar sığar\n";
    static constexpr const char* prime_list = "Asallar:";
    static constexpr const char* prime_count = "%lu'e kadar asal sayısı: %lu, en büyüğü %lu (%lu tik)\n";
    static constexpr const char* sieve_too_big = "hesap: elek en çok %lu'e kadar gider\n";
    static constexpr const char* is_prime = "%lu asaldır\n";
    static constexpr const char* not_prime = "%lu asal değildir\n";
    static constexpr const char* not_a_number = "hesap: '%s' bir sayı değil\n";
    static constexpr const char* usage = "Kullanım: %s [%s N | %s N | %s N]\n";
};

} // namespace

extern "C" int tsapp_main(const tsapp_api* api, int argc, char** argv)
{
    return calc::run<turkce>(api, argc, argv);
}
