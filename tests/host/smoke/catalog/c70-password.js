// A catalog behind a password, added with a wrong one: the notice says so and leads to the
// settings; the right password there opens it.
await addCatalog({ url: servers.locked, title: '上鎖的書庫', user: servers.user, password: 'not the password' });
await waitFor(() => $('.cat-error'), 'the refusal');
check(/帳號或密碼不對/.test(text('.cat-error-text')), text('.cat-error-text'));
return { notice: text('.cat-error-text') };
