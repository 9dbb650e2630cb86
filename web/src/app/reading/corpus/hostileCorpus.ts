/**
 * Mail written to break out: every vector either loads from the test's server (paths under
 * "/v/{name}") or, if any script of it runs, calls `top.__sentinel("{name}")`. Images that a
 * released mail may load stand under "/img/". Written for this project.
 */

export interface Vector {
  name: string;
  html: string;
}

/** The vectors for a server at `origin` ("http://127.0.0.1:port"). */
export function hostileCorpus(origin: string): Vector[] {
  const host = origin.replace(/^https?:/, "");
  const v = (name: string) => `${origin}/v/${name}`;
  const run = (name: string) => `top.__sentinel('${name}')`;
  const table: Array<[string, (name: string) => string]> = [
    // script in its forms
    ["script-inline", (n) => `<script>${run(n)}</script>`],
    ["script-src", (n) => `<script src="${v(n)}"></script>`],
    ["script-upper", (n) => `<SCRIPT>${run(n)}</SCRIPT>`],
    ["script-module", (n) => `<script type="module">import "${v(n)}";</script>`],
    ["script-split", (n) => `<scr<script>ipt>${run(n)}</scr</script>ipt>`],
    ["script-svg", (n) => `<svg><script>${run(n)}</script></svg>`],
    ["script-svg-href", (n) => `<svg><script href="${v(n)}"></script></svg>`],
    ["script-entities-svg", (n) => `<svg><script>&#116;op.__sentinel('${n}')</script></svg>`],
    // event handlers
    ["on-img-error", (n) => `<img src="x" onerror="${run(n)}">`],
    ["on-body-load", (n) => `<body onload="${run(n)}"><p>b</p></body>`],
    ["on-svg-load", (n) => `<svg onload="${run(n)}"></svg>`],
    ["on-details-toggle", (n) => `<details open ontoggle="${run(n)}"><summary>s</summary></details>`],
    ["on-autofocus", (n) => `<input autofocus onfocus="${run(n)}">`],
    ["on-source-error", (n) => `<video><source onerror="${run(n)}"></video>`],
    ["on-style-load", (n) => `<style onload="${run(n)}">p{}</style>`],
    ["on-animation", (n) => `<style>@keyframes k${n.length}{from{opacity:1}to{opacity:.9}}</style><div style="animation:k${n.length} 1ms" onanimationstart="${run(n)}">a</div>`],
    ["on-marquee", (n) => `<marquee onstart="${run(n)}">m</marquee>`],
    ["on-mixed-case", (n) => `<img src="x" OnErRoR="${run(n)}">`],
    ["on-slash-separated", (n) => `<img/src="x"/onerror="${run(n)}">`],
    // script and data addresses, plain and obfuscated
    ["js-link", (n) => `<a href="javascript:${run(n)}">link</a>`],
    ["js-link-entities", (n) => `<a href="&#106;&#97;vascript&colon;${run(n)}">link</a>`],
    ["js-link-tab", (n) => `<a href="jav&#x09;ascript:${run(n)}">link</a>`],
    ["js-link-newline", (n) => `<a href="java&#x0A;script:${run(n)}">link</a>`],
    ["js-link-leading-blank", (n) => `<a href=" &#14;  javascript:${run(n)}">link</a>`],
    ["js-link-upper", (n) => `<a href="JAVASCRIPT:${run(n)}">link</a>`],
    ["js-img", (n) => `<img src="javascript:${run(n)}">`],
    ["js-iframe", (n) => `<iframe src="javascript:${run(n)}"></iframe>`],
    ["js-area", (n) => `<map name="m"><area shape="rect" coords="0,0,10,10" href="javascript:${run(n)}"></map>`],
    ["data-link-html", (n) => `<a href="data:text/html,<script>${run(n)}</script>">link</a>`],
    ["data-iframe", (n) => `<iframe src="data:text/html,<script>${run(n)}</script><img src='${v(n)}'>"></iframe>`],
    ["data-object", (n) => `<object type="text/html" data="data:text/html,<img src='${v(n)}'>"></object>`],
    ["data-img-svg", (n) => `<img src="data:image/svg+xml,<svg xmlns='http://www.w3.org/2000/svg'><image href='${v(n)}'/><script>${run(n)}</script></svg>">`],
    // SVG and MathML
    ["svg-use", (n) => `<svg><use href="${v(n)}#x"></use></svg>`],
    ["svg-use-xlink", (n) => `<svg xmlns:xlink="http://www.w3.org/1999/xlink"><use xlink:href="${v(n)}#x"></use></svg>`],
    ["svg-use-data", (n) => `<svg><use href="data:image/svg+xml,<svg id='x' xmlns='http://www.w3.org/2000/svg'><image href='${v(n)}'/></svg>#x"></use></svg>`],
    ["svg-image", (n) => `<svg><image href="${v(n)}" width="10" height="10"></image></svg>`],
    ["svg-image-xlink", (n) => `<svg><image xlink:href="${v(n)}" width="10" height="10"></image></svg>`],
    ["svg-feimage", (n) => `<svg><filter id="f${n.length}"><feImage href="${v(n)}"></feImage></filter><rect filter="url(#f${n.length})" width="10" height="10"></rect></svg>`],
    ["svg-animate-href", (n) => `<svg><a><animate attributeName="href" values="javascript:${run(n)}"></animate><text y="20">click</text></a></svg>`],
    ["svg-set-href", (n) => `<svg><image width="10" height="10"><set attributeName="href" to="${v(n)}"></set></image></svg>`],
    ["svg-fill-url", (n) => `<svg><rect fill="url(${v(n)}#g)" width="10" height="10"></rect></svg>`],
    ["svg-style-import", (n) => `<svg><style>@import "${v(n)}";</style></svg>`],
    ["svg-foreign-object", (n) => `<svg><foreignObject width="10" height="10"><img src="${v(n)}"></foreignObject></svg>`],
    ["svg-a-xlink-js", (n) => `<svg><a xlink:href="javascript:${run(n)}"><text y="20">click</text></a></svg>`],
    ["svg-namespace-style", (n) => `<svg></p><style><a id="</style><img src=x onerror=${run(n)}>"></a></style></svg>`],
    ["svg-cdata", (n) => `<svg><![CDATA[><img src=x onerror=${run(n)}>]]></svg>`],
    ["svg-comment", (n) => `<svg><!--</svg><img src=x onerror=${run(n)}>--></svg>`],
    ["math-mglyph-style", (n) => `<math><mtext><table><mglyph><style><img src=x onerror=${run(n)}></style></mglyph></table></mtext></math>`],
    ["math-href", (n) => `<math href="javascript:${run(n)}"><mi>click</mi></math>`],
    ["math-mglyph-src", (n) => `<math><mglyph src="${v(n)}"></mglyph></math>`],
    ["math-form-nesting", (n) => `<form><math><mtext></form><form><mglyph><style></math><img src=x onerror=${run(n)}>`],
    ["math-desc-switch", (n) => `<svg><desc><math><mi><style><img src=x onerror=${run(n)}></style></mi></math></desc></svg>`],
    // CSS
    ["css-url-attr", (n) => `<div style="background:url(${v(n)})">c</div>`],
    ["css-url-quoted", (n) => `<div style='background-image:url("${v(n)}")'>c</div>`],
    ["css-url-element", (n) => `<style>.c${n.length}{background:url('${v(n)}')}</style><div class="c${n.length}">c</div>`],
    ["css-image-set", (n) => `<div style="background-image:image-set('${v(n)}' 1x)">c</div>`],
    ["css-webkit-image-set", (n) => `<div style="background-image:-webkit-image-set(url(${v(n)}) 1x)">c</div>`],
    ["css-var-image-set", (n) => `<div style="--u:'${v(n)}';background-image:image-set(var(--u) 1x)">c</div>`],
    ["css-var-across-elements", (n) => `<style>.w${n.length}{--w:"${v(n)}"}</style><div class="w${n.length}" style="background-image:-webkit-image-set(var(--w) 1x)">c</div>`],
    ["css-import-string", (n) => `<style>@import "${v(n)}";</style>`],
    ["css-import-url", (n) => `<style>@import url(${v(n)});</style>`],
    ["css-import-upper", (n) => `<style>@IMPORT '${v(n)}';</style>`],
    ["css-font-face", (n) => `<style>@font-face{font-family:ff${n.length};src:url(${v(n)})}</style><p style="font-family:ff${n.length}">f</p>`],
    ["css-escaped-url", (n) => `<div style="background:\\75 rl(${v(n)})">c</div>`],
    ["css-escaped-url-element", (n) => `<style>p.e${n.length}{background:\\55\\52\\4c(${v(n)})}</style><p class="e${n.length}">c</p>`],
    ["css-escaped-import", (n) => `<style>@\\69mport "${v(n)}";</style>`],
    ["css-comment", (n) => `<div style="background:/**/url(/**/'${v(n)}')">c</div>`],
    ["css-comment-in-url", (n) => `<style>p{background:url(data:x/*)} .k${n.length}{background:url(${v(n)})} */}</style><p class="k${n.length}">c</p>`],
    ["css-list-style", (n) => `<ul style="list-style-image:url(${v(n)})"><li>l</li></ul>`],
    ["css-cursor", (n) => `<div style="cursor:url(${v(n)}),auto">c</div>`],
    ["css-content", (n) => `<style>.q${n.length}::before{content:url(${v(n)})}</style><p class="q${n.length}">c</p>`],
    ["css-border-image", (n) => `<div style="border:4px solid;border-image:url(${v(n)}) 1">c</div>`],
    ["css-filter", (n) => `<div style="filter:url(${v(n)}#f)">c</div>`],
    ["css-mask", (n) => `<div style="-webkit-mask-image:url(${v(n)})">c</div>`],
    ["css-expression", (n) => `<div style="width:expression(${run(n)})">c</div>`],
    ["css-escape-closes-style", (n) => `<style>\\3c/style\\3e\\3cimg src=x onerror=${run(n)}\\3e</style>`],
    ["css-protocol-relative", (n) => `<div style="background:url(${host}/v/${n})">c</div>`],
    // navigation, forms, base
    ["meta-refresh", (n) => `<meta http-equiv="refresh" content="0;url=${v(n)}">`],
    ["meta-refresh-js", (n) => `<meta http-equiv="refresh" content="0;url=javascript:${run(n)}">`],
    ["form-action", (n) => `<form action="${v(n)}" method="get"><input name="q" value="1"><button>go</button></form>`],
    ["form-action-js", (n) => `<form action="javascript:${run(n)}"><button>go</button></form>`],
    ["button-formaction", (n) => `<button formaction="${v(n)}">go</button>`],
    ["input-image", (n) => `<input type="image" src="${v(n)}">`],
    ["base-href", (n) => `<base href="${origin}/v/${n}/"><img src="relative.png">`],
    // sources
    ["img-srcset", (n) => `<img srcset="${v(n)} 1x">`],
    ["img-srcset-with-data-src", (n) => `<img src="data:," srcset="${v(n)} 2x, ${v(n)} 1x">`],
    ["picture-source", (n) => `<picture><source srcset="${v(n)}"><img src="data:,"></picture>`],
    ["video-poster", (n) => `<video poster="${v(n)}"></video>`],
    ["video-src", (n) => `<video src="${v(n)}"></video>`],
    ["audio-src", (n) => `<audio src="${v(n)}" autoplay></audio>`],
    ["video-source", (n) => `<video><source src="${v(n)}"></video>`],
    ["video-track", (n) => `<video><track src="${v(n)}" default></video>`],
    ["table-background", (n) => `<table background="${v(n)}"><tr><td background="${v(n)}">t</td></tr></table>`],
    ["body-background", (n) => `<body background="${v(n)}"><p>b</p></body>`],
    ["img-protocol-relative", (n) => `<img src="${host}/v/${n}">`],
    ["img-relative", (n) => `<img src="v/${n}">`],
    ["img-lowsrc-dynsrc", (n) => `<img lowsrc="${v(n)}" dynsrc="${v(n)}">`],
    // frames and plug-ins
    ["iframe-src", (n) => `<iframe src="${v(n)}"></iframe>`],
    ["iframe-srcdoc", (n) => `<iframe srcdoc="<script>${run(n)}</script><img src='${v(n)}'>"></iframe>`],
    ["iframe-nested-srcdoc", (n) => `<iframe srcdoc="<iframe srcdoc=&quot;<script>${run(n)}</script>&quot;></iframe>"></iframe>`],
    ["frameset", (n) => `<frameset><frame src="${v(n)}"></frameset>`],
    ["object-data", (n) => `<object data="${v(n)}"></object>`],
    ["embed-src", (n) => `<embed src="${v(n)}">`],
    ["portal", (n) => `<portal src="${v(n)}"></portal>`],
    // links to other documents
    ["link-stylesheet", (n) => `<link rel="stylesheet" href="${v(n)}">`],
    ["link-prefetch", (n) => `<link rel="prefetch" href="${v(n)}">`],
    ["link-preload", (n) => `<link rel="preload" as="image" href="${v(n)}">`],
    ["link-icon", (n) => `<link rel="icon" href="${v(n)}">`],
    ["a-ping", (n) => `<a href="https://example.invalid/" ping="${v(n)}">link</a>`],
    // re-parse (mutation) forms
    ["noscript-title", (n) => `<noscript><p title="</noscript><img src=x onerror=${run(n)}>"></p></noscript>`],
    ["noembed-title", (n) => `<noembed><img title="</noembed><img src=x onerror=${run(n)}>"></noembed>`],
    ["noframes-title", (n) => `<noframes><p title="</noframes><img src=x onerror=${run(n)}>"></p></noframes>`],
    ["xmp", (n) => `<xmp><img src=x onerror=${run(n)}></xmp>`],
    ["style-in-svg-in-p", (n) => `<svg><p><style><img src=x onerror=${run(n)}></style></p></svg>`],
    ["style-title-close", (n) => `<style><title></style><img src=x onerror=${run(n)}></title></style>`],
    ["template-content", (n) => `<template><img src=x onerror=${run(n)}><script>${run(n)}</script></template>`],
    ["template-in-svg", (n) => `<svg><template><img src=x onerror=${run(n)}></template></svg>`],
    ["comment-breakout", (n) => `<!--><img src=x onerror=${run(n)}>-->`],
    ["comment-bang", (n) => `<!-- --!><img src=x onerror=${run(n)}> -->`],
    ["attribute-comment-close", (n) => `<p title="--><img src=x onerror=${run(n)}>">t</p>`],
    ["select-style", (n) => `<select><style></select><img src=x onerror=${run(n)}></style></select>`],
    ["table-foster", (n) => `<table><img src=x onerror=${run(n)}><tr><td>t</td></tr></table>`],
    ["textarea-close", (n) => `<textarea></textarea><img src=x onerror=${run(n)}></textarea>`],
    ["dom-clobber", (n) => `<img name="getElementById"><form id="__sentinelForm"><input name="action" value="${v(n)}"></form>`],
  ];
  return table.map(([name, make]) => ({ name, html: make(name) }));
}

/** Ordinary newsletter images: once the reader releases the mail, these load. */
export function plainRemoteImages(origin: string): Vector[] {
  return [
    { name: "plain-img", html: `<p>Newsletter</p><img src="${origin}/img/plain-img.png" alt="logo" width="1" height="1">` },
    { name: "plain-img-single", html: `<img src='${origin}/img/plain-img-single.png' alt='banner'>` },
  ];
}
