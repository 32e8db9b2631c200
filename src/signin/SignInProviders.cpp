/*
 * Builds one sign-in flow per provider from a fixed three-row table ordered like SignInProviderId,
 * so an id is also its index into both the table and m_flows. The constructor wraps the browser
 * opener so that every page a provider's own flow opens also reaches m_pageOpened. Each wrapper
 * holds the same shared pointer, which is why setPageOpened can fill the callback in after the
 * flows are built. A non-null replacement given for an id takes the place of the row's own flow.
 */
#include "SignInProviders.h"

#include "AppleOAuthService.h"
#include "GoogleOAuthService.h"
#include "MicrosoftOAuthService.h"

namespace {

// Casts to the enum's underlying value (Apple 0, Google 1, Microsoft 2), which matches the row
// order in table().
std::size_t indexOf(SignInProviderId id) {
    return static_cast<std::size_t>(id);
}

} // namespace

// A function-local static, built on the first call and shared by every later one.
const std::array<SignInProviders::Row, 3>& SignInProviders::table() {
    // In the order of SignInProviderId: a row's index is its id.
    static const std::array<Row, 3> rows{
        Row{SignInProviderId::Apple, QStringLiteral("apple"), QStringLiteral("Apple"),
            [](const SignInProviderContext& context) -> std::shared_ptr<SignInProvider> {
                // Apple's flow starts through the backend client; the other two make their
                // requests on the network manager themselves.
                return std::make_shared<AppleOAuthService>(context.backendClient, context.openUrl);
            }},
        Row{SignInProviderId::Google, QStringLiteral("google"), QStringLiteral("Google"),
            [](const SignInProviderContext& context) -> std::shared_ptr<SignInProvider> {
                return std::make_shared<GoogleOAuthService>(context.network, context.openUrl);
            }},
        Row{SignInProviderId::Microsoft, QStringLiteral("microsoft"), QStringLiteral("Microsoft"),
            [](const SignInProviderContext& context) -> std::shared_ptr<SignInProvider> {
                return std::make_shared<MicrosoftOAuthService>(context.network, context.openUrl);
            }},
    };
    return rows;
}

const SignInProviders::Row& SignInProviders::row(SignInProviderId id) {
    return table()[indexOf(id)];
}

SignInProviders::SignInProviders(const SignInProviderContext& context,
                                 const SignInProviderReplacements& replacements) {
    // Every row gets a flow, so flow() finds a non-null pointer for each id unless a replacement
    // supplies one.
    for (const Row& row : table()) {
        const auto replacement = replacements.find(row.id);
        // The flow's page goes to the browser as before; then whoever shows the attempt's progress hears.
        const SignInProviderContext flowContext{
            context.backendClient, context.network,
            [open = context.openUrl, pageOpened = m_pageOpened, id = row.id](const QUrl& url) {
                if (open) {
                    open(url);
                }
                if (*pageOpened) {
                    (*pageOpened)(id);
                }
            }};
        // A replacement entry holding a null pointer falls back to the row's own flow.
        m_flows[indexOf(row.id)] = replacement != replacements.end() && replacement->second
                                       ? replacement->second
                                       : row.makeFlow(flowContext);
    }
}

// Dereferences the stored pointer, so the flow lives as long as this object or the last shared
// owner.
SignInProvider& SignInProviders::flow(SignInProviderId id) const {
    return *m_flows[indexOf(id)];
}
