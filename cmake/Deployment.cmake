# Deployment values: the hosts and keys a real release is built with. They are
# build settings so a packager can point the studio at other servers without
# touching the code; the defaults are the maker's public ones.
set(BRINDLE_UPDATE_HOST "points.korrin.fr" CACHE STRING "Host of the release feed (points API server)")
# Base address of the points API (viewer accounts, credits and merges): by
# default the release feed's host. Must be https; a points server on this
# computer is reached through the engine's "api_url" setting instead.
set(BRINDLE_POINTS_API_URL "https://${BRINDLE_UPDATE_HOST}" CACHE STRING "Base address of the points API server")
set(BRINDLE_DOWNLOAD_HOST "community.korrin.fr" CACHE STRING "Host that serves release packages under /brindle/downloads/")
set(BRINDLE_OVERLAY_HOST "overlays.korrin.fr" CACHE STRING "Host of the hosted overlay service (cards service)")
# Five media delivery domains of the live platform, in the order the policy lists them:
# global CDN, European CDN, US CDN, and two object-storage domains.
set(BRINDLE_MEDIA_DOMAINS "tiktokcdn.com;tiktokcdn-eu.com;tiktokcdn-us.com;ibytedtos.com;ibyteimg.com" CACHE STRING "Media domains allowed for images and avatars")
# minisign public key of release signing, as the 152-character base64 of the two-line key file
# (key id F6CF80B6EE3E4619). Only the public half lives here; the secret key signs releases
# and never enters the repository.
set(BRINDLE_UPDATE_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgRjZDRjgwQjZFRTNFNDYxOQpSV1FaUmo3dXRvRFA5cUllWGtkcWlQM3M5VWREM2VDQlhRYkFLMWlYR1kwSnk3bm9LcGNBU055Qwo="
    CACHE STRING "Release signing public key (base64 of the minisign .pub file)")
# Base address of the voice host: its "catalog.json" lists the local voices
# the engine can download, and their packs.
set(BRINDLE_VOICE_URL "https://community.korrin.fr/brindle/voices/" CACHE STRING "Base address of the local voice catalogue and packs")
# Host of the live platform's sign-in page: the only host the studio opens a
# sign-in link on.
set(BRINDLE_SIGNIN_HOST "www.tiktok.com" CACHE STRING "Host of the live platform's sign-in (authorisation) page")

# The front end is built with the same values (the overlay editors build their
# links on the overlay host the shell checks them against): configure writes the ones it
# reads into the build folder, where the Vite build and Vitest pick them up
# ($BRINDLE_BUILD_DIR/generated/deployment.json). The points API's base address
# is the engine's default too.
function(brindle_json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

function(brindle_write_frontend_deployment path)
  set(domains "[]")
  set(index 0)
  foreach(domain IN LISTS BRINDLE_MEDIA_DOMAINS)
    brindle_json_string(quoted "${domain}")
    string(JSON domains SET "${domains}" ${index} "${quoted}")
    math(EXPR index "${index} + 1")
  endforeach()
  set(document "{}")
  brindle_json_string(quoted "${PROJECT_VERSION}")
  string(JSON document SET "${document}" "version" "${quoted}")
  brindle_json_string(quoted "${BRINDLE_POINTS_API_URL}")
  string(JSON document SET "${document}" "points_api_url" "${quoted}")
  string(JSON document SET "${document}" "media_domains" "${domains}")
  brindle_json_string(quoted "${BRINDLE_OVERLAY_HOST}")
  string(JSON document SET "${document}" "overlay_host" "${quoted}")
  # Rewritten only when a value changed, so nothing downstream rebuilds for nothing.
  file(WRITE "${path}.new" "${document}\n")
  file(COPY_FILE "${path}.new" "${path}" ONLY_IF_DIFFERENT)
  file(REMOVE "${path}.new")
endfunction()

brindle_write_frontend_deployment("${CMAKE_BINARY_DIR}/generated/deployment.json")
