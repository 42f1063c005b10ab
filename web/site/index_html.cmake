# Makes the site's index.html from the studio's page: the site has no server to fill in the access
# token, so the placeholders go, and an empty token tells the page to use the module in the page.
#   cmake -DPAGE=<studio index.html> -DOUT=<site index.html> -P index_html.cmake
file(READ ${PAGE} text)
string(REPLACE "?token={{TOKEN}}" "" text "${text}")
string(REPLACE "{{TOKEN}}" "" text "${text}")
if(text MATCHES "{{")
  message(FATAL_ERROR "${PAGE} holds a placeholder the site cannot fill")
endif()
file(WRITE ${OUT} "${text}")
