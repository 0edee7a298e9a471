// The start page is served from the application origin and shows the version label.
check(location.href === 'velmora://localhost/index.html', `start page at ${location.href}`);
check(document.title === '硯舟閣', `document title ${document.title}`);
const label = await waitFor(() => {
  const el = document.getElementById('version');
  return el && el.textContent.trim() === '硯舟閣 0.2.1' && el.textContent.trim();
}, 'the version label "硯舟閣 0.2.1"');
await document.fonts.ready;  // so the picture shows the final faces
check(innerWidth === 1280 && innerHeight === 820, `page viewport ${innerWidth}×${innerHeight}`);
return { label, width: innerWidth, height: innerHeight };
