// calc: Fibonacci numbers and primes. Without arguments it prints the
// sequence up to F(30) and counts the primes below one million; the words
// fib N, primes N and isprime N ask for one thing.
#include "apps/calc/calc_main.h"

namespace {

struct english {
    static constexpr const char* banner = "calc: Fibonacci numbers and primes\n";
    static constexpr const char* word_fib = "fib";
    static constexpr const char* word_primes = "primes";
    static constexpr const char* word_isprime = "isprime";
    static constexpr const char* fib_sequence = "Fibonacci:";
    static constexpr const char* fib_result = "F(%lu) = %lu\n";
    static constexpr const char* fib_too_big = "calc: F(n) fits in 64 bits only up to n = %lu\n";
    static constexpr const char* prime_list = "Primes:";
    static constexpr const char* prime_count = "primes up to %lu: %lu, the largest %lu (%lu ticks)\n";
    static constexpr const char* sieve_too_big = "calc: the sieve goes up to %lu\n";
    static constexpr const char* is_prime = "%lu is prime\n";
    static constexpr const char* not_prime = "%lu is not prime\n";
    static constexpr const char* not_a_number = "calc: '%s' is not a number\n";
    static constexpr const char* usage = "Usage: %s [%s N | %s N | %s N]\n";
};

} // namespace

extern "C" int tsapp_main(const tsapp_api* api, int argc, char** argv)
{
    return calc::run<english>(api, argc, argv);
}
