# Makes the site's index.html from the studio's page: the site has no server to fill in the access
# token, so the placeholders go, and an empty token tells the page to use the module in the page; and
# the three.js scripts are the one script of the parts the view uses.
#   cmake -DPAGE=<studio index.html> -DOUT=<site index.html> -P index_html.cmake
file(READ ${PAGE} text)
set(three [[<script src="static/three.min.js?token={{TOKEN}}"></script>
<script src="static/OrbitControls.js?token={{TOKEN}}"></script>
<script src="static/GLTFLoader.js?token={{TOKEN}}"></script>]])
string(FIND "${text}" "${three}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${PAGE} does not load three.js as the site expects")
endif()
string(REPLACE "${three}" [[<script src="static/three_parts.js"></script>]] text "${text}")
string(REPLACE "?token={{TOKEN}}" "" text "${text}")
string(REPLACE "{{TOKEN}}" "" text "${text}")
if(text MATCHES "{{")
  message(FATAL_ERROR "${PAGE} holds a placeholder the site cannot fill")
endif()
file(WRITE ${OUT} "${text}")
