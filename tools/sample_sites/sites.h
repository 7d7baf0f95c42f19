// What the sample sites publish: every row of the program's region catalogue
// served under the names the row gives, with each site's own pages and maps.
// The HTTP server (sample_sites.cpp) and the catalogue's check
// (site_requests.cpp) both ask here.
#ifndef VELDRUN_SAMPLE_SITES_SITES_H
#define VELDRUN_SAMPLE_SITES_SITES_H

#include <memory>
#include <string>

namespace sites {

struct Response {
    int status = 200;
    std::string type;
    std::shared_ptr<const std::string> body;
};

Response Text(int status, std::string type, std::string body);

// The answer to a GET of `target` (from "/", as sent: runs of slashes in
// its path count as one, since the program joins a base URL ending in "/"
// and a page's path beginning with one). Without `drawMaps` a map's answer
// has its status and type but no body.
Response Route(const std::string &target, bool drawMaps = true);

// What the sample sites hold for catalogue row `region`: false when they
// have no site for it; else its number of areas, the content type of its
// maps and their size.
bool SiteFacts(int region, size_t *areas, const char **imageType, int *width,
               int *height);

// Forgets the maps drawn so far (before the drawing's shutdown).
void ForgetMaps();

} // namespace sites

#endif
